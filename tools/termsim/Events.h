// What drives the simulator: keys and card events, from the keyboard or a
// script.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace termsim {

enum class EventKind { Key, Insert, Tap, Swipe, Remove, Wait, Term };

struct Event {
    EventKind kind;
    int value;  // the key code, or the milliseconds of a Wait
};

// Parses a script: tokens separated by blanks; a run of digits is typed key
// by key; ENTER CANCEL CLEAR BACKSPACE ALPHA UP DOWN PAGE are keys; INSERT
// (contact card), TAP (contactless card), SWIPE (stripe card), REMOVE,
// WAIT<ms> and TERM (termsim is sent SIGTERM, as a service manager stops
// it) are events. Returns nullopt and sets `error` for an unknown token.
std::optional<std::vector<Event>> parseScript(const std::string &script, std::string &error);

const char *eventName(const Event &e);

}  // namespace termsim
