// own_app's sale through PC/SC under termsim --run: the application's own
// PC/SC calls reach pcscd and the bed's virtual card, while its screen,
// keys, PIN pad keys, acquirer and printer are termsim's.
#include <gtest/gtest.h>

#include <sys/wait.h>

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
    out += "\n[exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "]";
    return out;
}

class OwnAppPcsc : public ::testing::TestWithParam<const char *> {};

TEST_P(OwnAppPcsc, SaleIsApproved) {
    testsupport::TempDir dir;
    ASSERT_TRUE(pcscbed::insertCard(GetParam()));
    const std::string out = run(std::string(TERMSIM_BINARY) + " --headless --workdir '" + dir.path() +
                                "/data' --reader pcsc --script '1 1250 ENTER 1234 ENTER ENTER' --run -- " +
                                OWN_APP_BINARY + " pcsc 2>&1");
    EXPECT_TRUE(pcscbed::removeCard());
    EXPECT_NE(out.find("[exit status 0]"), std::string::npos) << out;
    EXPECT_NE(out.find("# own_app: APPROVED (code 00)"), std::string::npos) << out;
    EXPECT_NE(out.find("PRINTER| CARD            ************0002"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Protocols, OwnAppPcsc, ::testing::Values(pcscbed::kAtrT0, pcscbed::kAtrT1));

}  // namespace
