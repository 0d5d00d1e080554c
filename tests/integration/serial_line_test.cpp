// The termios form of the line settings (the POSIX backend's mapping of
// data bits, parity and stop bits), for the framings that a
// pseudo-terminal cannot show.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "platform/posix/SerialLine.h"

namespace {

using platform::serial::LineSettings;
using platform::serial::detail::applyLine;
using platform::serial::detail::sameLine;

struct MapCase {
    const char *name;
    LineSettings in;
    tcflag_t size;
    tcflag_t parity;  // of PARENB | PARODD | CMSPAR
    bool twoStops;
};
void PrintTo(const MapCase &c, std::ostream *os) { *os << c.name; }

class LineMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(LineMapping, FramingBitsAreSetAndEverythingElseIsRaw) {
    const MapCase &c = GetParam();
    // From a line with every flag set, the mapping must clear what it owns.
    termios t;
    std::memset(&t, 0xFF, sizeof t);
    applyLine(t, c.in);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT | IGNBRK), 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, LineMapping,
    ::testing::Values(MapCase{"EightNoneOne", {9600, 8, 0, false}, CS8, 0, false},
                      MapCase{"SevenOddTwo", {9600, 7, 1, true}, CS7, PARENB | PARODD, true},
                      MapCase{"SixEvenOne", {9600, 6, 2, false}, CS6, PARENB, false},
                      MapCase{"FiveMarkOne", {9600, 5, 3, false}, CS5, PARENB | PARODD | CMSPAR, false},
                      MapCase{"EightSpaceTwo", {9600, 8, 4, true}, CS8, PARENB | CMSPAR, true}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(LineReadBack, ADeviceThatDropsAFramingFlagDoesNotMatch) {
    termios asked{};
    applyLine(asked, {9600, 7, 2, false});
    termios kept = asked;
    EXPECT_TRUE(sameLine(asked, kept));
    // What a pseudo-terminal does: 8 data bits, parity off.
    kept.c_cflag = (kept.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    EXPECT_FALSE(sameLine(asked, kept));
    // Bits outside the ones the backend sets do not count.
    termios other = asked;
    other.c_cflag ^= static_cast<tcflag_t>(CBAUD);
    EXPECT_TRUE(sameLine(asked, other));
}

}  // namespace
