// The library's process-wide state, and one call that puts all of it back
// to the state of a freshly loaded library.
//
// Each module keeps its own state and offers a resetState() that closes
// what it holds (streams, ports, the socket, PC/SC handles) and gives every
// setting its load-time value; the platform overrides and the PC/SC table
// are reset by their own setters (setOverrides(nullptr), setApi(nullptr)).
// resetProcessState() runs the steps in this order:
//
//    1. host table                 the host's callbacks: none installed
//    2. TimerTable                 the ten tick timers (and the random seed)
//    3. FileTable with its streams every open stream closed, every slot free,
//                                  each slot's last transfer none and its
//                                  append mode off
//    4. key-file locks             none held: the key store holds a lock only
//                                  within one call (its KeyFileLockHold gives
//                                  it back on every path), and closing a key
//                                  file's stream in step 3 gives up its lock
//                                  in any case; nothing is left for a step
//    5. SerialPortTable            every open port purged and closed
//    6. the socket                 closed, with the socket service stopped
//    7. reader type and name       the PC/SC reader, an empty name
//    8. PC/SC context and card     the card handle disconnected (card left
//       handles                    as it is) and the context released, both
//                                  through the PC/SC table in use, so a
//                                  replacement table gets its own back
//    9. the three transmit         none installed for the Kwt350 link, the
//       functions                  contactless module and the Xol reader
//   10. letters per line           32
//   11. the log's pending-line-end nothing pending
//       flag
//   12. the platform overrides     none: the OS clock, time and random sources
//   13. the test seams             the PC/SC replacement table removed, the
//                                  editors' allocator back to malloc/free,
//                                  the cipher counters at zero
//
// The host table goes first, so that no later step can call into the
// application. Everything open is closed next (files, ports, socket, PC/SC
// handles), each through the service that opened it: the PC/SC handles
// before the PC/SC table that issued them is removed. The settings follow,
// and the replaceable services and test seams come last, once nothing that
// used them is left open.
//
// For tests and fuzzing only: it runs on one thread while no other thread
// is inside the library. The unit-test fixture calls it before and after
// each case, the fuzz harness before each input.
#pragma once

namespace termsdk {

// Resets every module, in the order above.
void resetProcessState();

// Each module's own step, in the order above (each leaves the module as at
// load and may be called at any time between calls into the library).
namespace host {
void resetState();
}
namespace timers {
void resetState();
}
namespace files {
void resetState();
}
namespace serialports {
void resetState();
}
namespace socket {
void resetState();
}
namespace cardfront {
void resetReaderChoice();  // step 7
void resetPcsc();          // step 8
}  // namespace cardfront
namespace kwt350 {
void resetState();
}
namespace piccmodule {
void resetState();
}
namespace xol {
void resetState();
}
namespace receipt {
void resetState();
}
namespace logfile {
void resetState();
}
namespace keyboard {
void resetState();
}
namespace des {
void resetState();
}

}  // namespace termsdk
