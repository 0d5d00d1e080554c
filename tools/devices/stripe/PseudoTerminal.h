// A pseudo-terminal pair for a simulated serial device: the device works on
// the master side, the library opens the slave by its path (for instance
// through TERMSDK_COM0).
//
// The pair keeps its own slave descriptor open for its whole life: once
// every slave descriptor is closed, reads on the master fail with EIO, and a
// device on the master would see a hang-up whenever the library closes its
// port.
#pragma once

#include <cstdint>
#include <string>

namespace stripedev {

class PseudoTerminal {
public:
    // Opens a pair with the slave in raw mode; ok() tells whether it worked.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string &slavePath() const { return path_; }

    // Closes the master: the slave side sees a hang-up and its path goes away.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The line settings of a terminal as its driver holds them (the kernel's
// termios2 record, so arbitrary rates are visible).
struct LineState {
    uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    uint32_t ispeed = 0, ospeed = 0;  // bits per second
    bool arbitraryRate = false;       // set as a rate, not as a B<rate> code
    uint8_t vmin = 0, vtime = 0;
};
// False when the settings cannot be read.
bool readLineState(int fd, LineState &out);

}  // namespace stripedev
