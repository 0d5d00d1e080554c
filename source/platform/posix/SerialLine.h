// The termios form of the line settings, for the POSIX serial backend.
#pragma once

#include <termios.h>

#include "platform/Serial.h"

namespace platform::serial::detail {

inline tcflag_t sizeFlag(uint8_t dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

#ifdef CMSPAR
inline constexpr tcflag_t kStickParity = CMSPAR;
#else
inline constexpr tcflag_t kStickParity = 0;
#endif

// The flags this backend sets or clears; the read-back compares exactly these.
inline constexpr tcflag_t kCflagMask = CSIZE | PARENB | PARODD | kStickParity | CSTOPB | CLOCAL | CREAD | HUPCL
#ifdef CRTSCTS
                                       | CRTSCTS
#endif
    ;
inline constexpr tcflag_t kIflagMask = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | INPCK;
inline constexpr tcflag_t kLflagMask = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
inline constexpr tcflag_t kOflagMask = OPOST;

// Raw binary mode with the caller's framing. Parity checking stays on
// whatever the parity (a line without parity has nothing to check).
inline void applyLine(termios &t, const LineSettings &s) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_iflag |= INPCK;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | kStickParity | CSTOPB | HUPCL);
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    t.c_cflag |= CLOCAL | CREAD | sizeFlag(s.dataBits);
    switch (s.parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | kStickParity; break;
        case 4: t.c_cflag |= PARENB | kStickParity; break;
        default: break;
    }
    if (s.twoStopBits) t.c_cflag |= CSTOPB;
    // Reads never wait in the driver: every wait is a poll with a time-out.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

inline bool sameLine(const termios &a, const termios &b) {
    return (a.c_cflag & kCflagMask) == (b.c_cflag & kCflagMask) &&
           (a.c_iflag & kIflagMask) == (b.c_iflag & kIflagMask) &&
           (a.c_lflag & kLflagMask) == (b.c_lflag & kLflagMask) &&
           (a.c_oflag & kOflagMask) == (b.c_oflag & kOflagMask) && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace platform::serial::detail
