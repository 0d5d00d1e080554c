// termsim's sale with the PC/SC back end, against the PC/SC bed's virtual
// reader and card: the card is inserted (and pcscd has seen it) before
// termsim polls for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PcscBed.h"
#include "TestEnv.h"

namespace {

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (status != 0) out += "\n[exit status " + std::to_string(status) + "]";
    return out;
}

TEST(TermsimPcsc, SaleWithTheVirtualCardIsApproved) {
    testsupport::TempDir dir;
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT0));
    const std::string out = run(std::string(TERMSIM_BINARY) + " --headless --workdir '" + dir.path() +
                                "/data' --reader pcsc --script '1 1250 ENTER 1234 ENTER ENTER' 2>&1");
    EXPECT_TRUE(pcscbed::removeCard());
    EXPECT_NE(out.find("APPROVED"), std::string::npos) << out;
    EXPECT_NE(out.find("PRINTER| CARD            ************0002"), std::string::npos) << out;
    EXPECT_EQ(out.find("[exit status"), std::string::npos) << out;
}

}  // namespace
