#include "Events.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "termsdk.h"

namespace termsim {

namespace {
struct Named {
    const char *name;
    EventKind kind;
    int key;
};
constexpr Named kNames[] = {
    {"ENTER", EventKind::Key, KEY_ENTER},         {"CANCEL", EventKind::Key, KEY_CANCEL},
    {"CLEAR", EventKind::Key, KEY_CLEAR},         {"BACKSPACE", EventKind::Key, KEY_BACKSPACE},
    {"ALPHA", EventKind::Key, KEY_ALPHA},         {"UP", EventKind::Key, KEY_UP},
    {"DOWN", EventKind::Key, KEY_DOWN},           {"PAGE", EventKind::Key, KEY_PAGE},
    {"INSERT", EventKind::Insert, 0},             {"TAP", EventKind::Tap, 0},
    {"SWIPE", EventKind::Swipe, 0},               {"REMOVE", EventKind::Remove, 0},
    {"TERM", EventKind::Term, 0},
};
}  // namespace

std::optional<std::vector<Event>> parseScript(const std::string &script, std::string &error) {
    std::vector<Event> out;
    std::istringstream in(script);
    std::string tok;
    while (in >> tok) {
        bool digits = !tok.empty();
        for (unsigned char c : tok) digits = digits && std::isdigit(c) != 0;
        if (digits) {
            for (char c : tok) out.push_back(Event{EventKind::Key, static_cast<unsigned char>(c)});
            continue;
        }
        std::string upper;
        for (unsigned char c : tok) upper.push_back(static_cast<char>(std::toupper(c)));
        if (upper.rfind("WAIT", 0) == 0 && upper.size() > 4) {
            char *end = nullptr;
            const long ms = std::strtol(upper.c_str() + 4, &end, 10);
            if (end != nullptr && *end == '\0' && ms >= 0 && ms <= 3600000) {
                out.push_back(Event{EventKind::Wait, static_cast<int>(ms)});
                continue;
            }
        }
        bool found = false;
        for (const auto &n : kNames) {
            if (upper == n.name) {
                out.push_back(Event{n.kind, n.key});
                found = true;
                break;
            }
        }
        if (!found) {
            error = "unknown script token: " + tok;
            return std::nullopt;
        }
    }
    return out;
}

const char *eventName(const Event &e) {
    switch (e.kind) {
        case EventKind::Insert: return "INSERT";
        case EventKind::Tap: return "TAP";
        case EventKind::Swipe: return "SWIPE";
        case EventKind::Remove: return "REMOVE";
        case EventKind::Wait: return "WAIT";
        case EventKind::Term: return "TERM";
        case EventKind::Key: break;
    }
    for (const auto &n : kNames)
        if (n.kind == EventKind::Key && n.key == e.value) return n.name;
    return "KEY";
}

}  // namespace termsim
