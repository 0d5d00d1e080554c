// termsim's whole EMV sale with the PC/SC back end, against the PC/SC bed's
// pcscd, virtual reader and virtual card: the card is inserted (and pcscd
// has seen it) before termsim polls for it; the application selects, reads,
// authenticates, verifies and asks for both cryptograms through PC/SC.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// How many APDUs the virtual card has answered ("ok N").
long cardCommands() {
    std::string answer;
    if (!pcscbed::command("commands", &answer)) return -1;
    const auto space = answer.find(' ');
    return space == std::string::npos ? -1 : std::strtol(answer.c_str() + space + 1, nullptr, 10);
}

struct PcscSale {
    const char *name;
    const char *atr;
    const char *script;
    int status;  // termsim's exit status: the sale's outcome
    std::vector<const char *> expected;
    std::vector<const char *> unexpected;
};

void PrintTo(const PcscSale &c, std::ostream *os) { *os << c.name; }

class TermsimPcscSale : public ::testing::TestWithParam<PcscSale> {};

TEST_P(TermsimPcscSale, RunsTheWholeEmvSaleThroughPcsc) {
    const PcscSale &c = GetParam();
    testsupport::TempDir dir;
    ASSERT_TRUE(pcscbed::insertCard(c.atr));
    const long before = cardCommands();
    const std::string out = run(std::string(TERMSIM_BINARY) + " --headless --workdir '" + dir.path() +
                                "/data' --reader pcsc --script '" + c.script + "' 2>&1");
    const long after = cardCommands();
    EXPECT_TRUE(pcscbed::removeCard());
    EXPECT_NE(out.find("[exit status " + std::to_string(c.status) + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("# card on the contact card (PC/SC)"), std::string::npos) << out;
    for (const char *text : c.expected) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const char *text : c.unexpected) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    // Selection (PSE, its record, the application), GPO, the records of
    // the AFL and both GENERATE ACs at the least reached the card.
    ASSERT_GE(before, 0);
    EXPECT_GE(after - before, 9) << out;
}

INSTANTIATE_TEST_SUITE_P(Sales, TermsimPcscSale,
                         ::testing::Values(
                             // Approved online: the acquirer verified the ARQC (response code 00)
                             // and the card gave its TC for the issuer's ARPC.
                             PcscSale{"ApprovedT0",
                                      pcscbed::kAtrT0,
                                      "1 1250 ENTER 1234 ENTER ENTER",
                                      0,
                                      {"# acquirer: response code 00", "# emv: APPROVED (AUTH", " TC TVR ",
                                       "CVM 420300 ONLINE PIN", "ODA SDA", "PRINTER| CARD            ************0002",
                                       "PRINTER| AID               A0000009991010",
                                       "PRINTER| RESULT                  APPROVED"},
                                      {"DECLINED"}},
                             PcscSale{"ApprovedT1",
                                      pcscbed::kAtrT1,
                                      "1 500 ENTER 1234 ENTER ENTER",
                                      0,
                                      {"# acquirer: response code 00", "# emv: APPROVED (AUTH", " TC TVR ",
                                       "PRINTER| AMOUNT                      5.00"},
                                      {"DECLINED"}},
                             // The issuer declines the wrong PIN; the card then answers an AAC.
                             PcscSale{"WrongPinDeclined",
                                      pcscbed::kAtrT0,
                                      "1 1250 ENTER 9999 ENTER ENTER",
                                      3,
                                      {"# acquirer: response code 55", "DECLINED (Incorrect PIN) AAC",
                                       "PRINTER| RESULT                  DECLINED"},
                                      {"APPROVED"}}),
                         [](const ::testing::TestParamInfo<PcscSale> &i) { return std::string(i.param.name); });

// A PC/SC card may be a real one: its PIN digits are recorded as "*" and
// no PAN reaches the recording (its APDUs pass through the PC/SC service,
// not termsim).
TEST(TermsimPcscRecording, HoldsNoPinDigitAndNoPan) {
    testsupport::TempDir dir;
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT0));
    const std::string rec = dir.path() + "/sale.jsonl";
    const std::string out = run(std::string(TERMSIM_BINARY) + " --headless --workdir '" + dir.path() +
                                "/data' --reader pcsc --record '" + rec +
                                "' --script '1 1250 ENTER 1234 ENTER ENTER' 2>&1");
    EXPECT_TRUE(pcscbed::removeCard());
    EXPECT_NE(out.find("[exit status 0]"), std::string::npos) << out;
    std::ifstream in(rec);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string file = ss.str();
    std::string keys;
    const std::regex key("\"key\":\"([^\"]*)\"");
    for (std::sregex_iterator it(file.begin(), file.end(), key), end; it != end; ++it) keys += (*it)[1].str() + " ";
    EXPECT_EQ(keys, "1 1 2 5 0 ENTER * * * * ENTER ENTER ") << file;
    EXPECT_EQ(file.find("4000000000000002"), std::string::npos) << file;
    EXPECT_EQ(file.find("400000000000"), std::string::npos) << file;
    EXPECT_NE(file.find("RESULT                  APPROVED"), std::string::npos) << file;
}

}  // namespace
