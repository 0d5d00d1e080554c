// What drives the simulator: keys and card events, from the keyboard or a
// script.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace termsim {

enum class EventKind { Key, Insert, Tap, Swipe, Remove, Wait, Term, Expect, ExpectPrint, ExpectExit };

struct Event {
    EventKind kind;
    int value;         // the key code, the milliseconds of a Wait, the status of an ExpectExit
    std::string text;  // what an Expect or ExpectPrint looks for
    // A replayed event waits until this many screens have settled (the
    // screens its recording saw before it); -1 for a script's events.
    int afterScreens = -1;
};

// Parses a script: tokens separated by blanks; a run of digits is typed key
// by key; ENTER CANCEL CLEAR BACKSPACE ALPHA UP DOWN PAGE are keys; INSERT
// (contact card), TAP (contactless card), SWIPE (stripe card), REMOVE,
// WAIT<ms> and TERM (termsim is sent SIGTERM, as a service manager stops
// it) are events. The checks: EXPECT "TEXT" (a line of the LCD shows
// TEXT), EXPECT-PRINT "TEXT" (a printed line shows it), EXPECT-EXIT N (the
// application ends with status N; the script's last event). TEXT is quoted
// (\" and \\ inside stand for " and \) or one word. Returns nullopt and
// sets `error` for an unknown token or a malformed check.
std::optional<std::vector<Event>> parseScript(const std::string &script, std::string &error);

const char *eventName(const Event &e);
// The name of a named key (ENTER, CANCEL, ...), nullptr for another code.
const char *keyName(int code);
// The key or card event of a name (ENTER, INSERT, ...), as the script
// writes it in upper case.
std::optional<Event> eventOfName(const std::string &name);

}  // namespace termsim
