// Many power-ups and presence checks against the real pcscd: the library
// must not use up the service's clients or card handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PcscBed.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class PcscStress : public LibraryTest {};

TEST_F(PcscStress, AThousandPowerUpsAndPresenceChecksKeepWorking) {
    ASSERT_TRUE(pcscbed::command("ping")) << "the PC/SC bed is not up (scripts/pcsc-bed.sh start)";
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT0));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(Zel_ICCardReaderPowerup(), 0) << "power-up " << i;
        ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1) << "presence " << i;
    }
    const uint8_t select[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10, 0x00};
    uint8_t response[256];
    int32_t length = 0;
    EXPECT_EQ(SmrtCardTramsit(select, sizeof select, response, &length), 0);
    EXPECT_EQ(length, 57);  // the FCI and 90 00
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
}

// pcscd stops and comes back (an update, a crash): the held context and
// card handle are dead then. A transmit fails once (it is never sent
// again); a polling loop finds the card inserted afterwards without a new
// power-up, answering only 0 or 1 meanwhile; the next power-up keeps the
// new context.
TEST_F(PcscStress, PowerUpRecoversAfterTheServiceRestarts) {
    ASSERT_TRUE(pcscbed::command("ping")) << "the PC/SC bed is not up (scripts/pcsc-bed.sh start)";
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT1));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);

    const std::string dir = pcscbed::controlPath().substr(0, pcscbed::controlPath().rfind('/'));
    const std::string restart = std::string(TERMSDK_PCSC_BED_SCRIPT) + " restart '" + dir + "' '" +
                                TERMSDK_VCARD_BINARY + "'";
    ASSERT_EQ(std::system(restart.c_str()), 0) << restart;

    const uint8_t select[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10, 0x00};
    uint8_t response[256];
    int32_t length = 99;
    EXPECT_EQ(Zel_ICCardReaderTranceiveData(0, select, sizeof select, response, &length), -1)
        << "the card handle died with the service";
    EXPECT_EQ(length, 0);

    // The application's polling loop, as it waits for a card: no card at
    // first, then one inserted while it polls.
    ASSERT_TRUE(pcscbed::removeCard());
    int32_t present = 0;
    for (int poll = 0; poll < 20 && present != 1; ++poll) {
        if (poll == 3) {
            ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT1));
        }
        present = Zel_ICCardReaderIsCardInserted();
        ASSERT_TRUE(present == 0 || present == 1) << "poll " << poll << " answered " << present;
        if (poll < 3) {
            EXPECT_EQ(present, 0) << "poll " << poll << ": no card yet";
        }
    }
    ASSERT_EQ(present, 1) << "the card inserted after the restart was never seen";
    EXPECT_EQ(Zel_ICCardReaderTranceiveData(0, select, sizeof select, response, &length), 0);
    EXPECT_EQ(length, 57);  // the FCI and 90 00

    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    char *list = ListSmartCardReaderList();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, pcscbed::kReader);
    std::free(list);
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
}

}  // namespace
