// termsdk-stripe-reader: a simulated magnetic stripe reader on a new
// pseudo-terminal. Prints "TERMSDK_COM0=<slave path>" on its first line,
// then serves until interrupted (SIGINT or SIGTERM).
//
//   termsdk-stripe-reader [--status 00000] [--no-card-status 00001]
//                         [--card-status 00000] [--tracks TEXT]
//                         [--swipe-after N] [--fault NAME] [--gap-ms N]
//
// --tracks gives the track text of the card ("track1;track2;track3"); the
// card is swiped after N swipe queries (--swipe-after, default 0: at the
// first). --fault is one of none, wrong-start, short-payload, silent,
// byte-at-a-time, oversize, truncated, no-end-byte, hang-up (the device
// closes its end of the line at the first request and stops).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PseudoTerminal.h"
#include "StripeDevice.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: termsdk-stripe-reader [--status S] [--no-card-status S] [--card-status S]\n"
                 "                             [--tracks TEXT] [--swipe-after N] [--fault NAME] [--gap-ms N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    stripedev::Replies replies;
    std::string tracks;
    bool haveTracks = false;
    unsigned swipeAfter = 0;
    unsigned gapMs = 2;
    stripedev::Fault fault = stripedev::Fault::None;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string val = argv[++i];
        if (opt == "--status") {
            replies.status = val;
        } else if (opt == "--no-card-status") {
            replies.noCardStatus = val;
        } else if (opt == "--card-status") {
            replies.cardStatus = val;
        } else if (opt == "--tracks") {
            tracks = val;
            haveTracks = true;
        } else if (opt == "--swipe-after") {
            swipeAfter = static_cast<unsigned>(std::strtoul(val.c_str(), nullptr, 10));
        } else if (opt == "--gap-ms") {
            gapMs = static_cast<unsigned>(std::strtoul(val.c_str(), nullptr, 10));
        } else if (opt == "--fault") {
            if (!stripedev::parseFault(val, fault)) return usage();
        } else {
            return usage();
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the device's thread exists

    stripedev::PseudoTerminal pty;
    if (!pty.ok()) {
        std::perror("openpty");
        return 1;
    }
    stripedev::StripeDevice device(pty.master());
    device.setReplies(replies);
    device.setFault(fault);
    device.setByteGapMs(gapMs);
    device.setHangUp([&pty] { pty.closeMaster(); });
    if (haveTracks) device.swipeAfter(swipeAfter, tracks);
    if (!device.start()) {
        std::perror("start");
        return 1;
    }
    std::printf("TERMSDK_COM0=%s\n", pty.slavePath().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    device.stop();
    return 0;
}
