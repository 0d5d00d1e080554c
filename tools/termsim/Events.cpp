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
    {"ENTER", EventKind::Key, KEY_ENTER}, {"CANCEL", EventKind::Key, KEY_CANCEL},
    {"CLEAR", EventKind::Key, KEY_CLEAR}, {"BACKSPACE", EventKind::Key, KEY_BACKSPACE},
    {"ALPHA", EventKind::Key, KEY_ALPHA}, {"UP", EventKind::Key, KEY_UP},
    {"DOWN", EventKind::Key, KEY_DOWN},   {"PAGE", EventKind::Key, KEY_PAGE},
    {"INSERT", EventKind::Insert, 0},     {"TAP", EventKind::Tap, 0},
    {"SWIPE", EventKind::Swipe, 0},       {"REMOVE", EventKind::Remove, 0},
    {"TERM", EventKind::Term, 0},
};
}  // namespace

namespace {

// The next token of a script: a quoted text (quotes taken off, the escapes
// \" and \\ undone; `quoted` set) or a run of non-blanks. False at the end, or
// with `error` set for a quote left open.
bool nextToken(const std::string &s, size_t &at, std::string &tok, bool &quoted, std::string &error) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])) != 0) ++at;
    if (at >= s.size()) return false;
    tok.clear();
    quoted = s[at] == '"';
    if (!quoted) {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])) == 0) tok.push_back(s[at++]);
        return true;
    }
    for (++at; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\' && at + 1 < s.size() && (s[at + 1] == '"' || s[at + 1] == '\\')) ++at;
        tok.push_back(s[at]);
    }
    error = "unterminated quote in the script";
    return false;
}

std::string upperOf(const std::string &tok) {
    std::string upper;
    for (unsigned char c : tok) upper.push_back(static_cast<char>(std::toupper(c)));
    return upper;
}

}  // namespace

std::optional<std::vector<Event>> parseScript(const std::string &script, std::string &error) {
    std::vector<Event> out;
    size_t at = 0;
    std::string tok;
    bool quoted = false;
    error.clear();
    while (nextToken(script, at, tok, quoted, error)) {
        if (quoted) {
            error = "a quoted text belongs after EXPECT or EXPECT-PRINT: \"" + tok + "\"";
            return std::nullopt;
        }
        if (!out.empty() && out.back().kind == EventKind::ExpectExit) {
            error = "EXPECT-EXIT is the script's last event: " + tok + " follows it";
            return std::nullopt;
        }
        bool digits = !tok.empty();
        for (unsigned char c : tok) digits = digits && std::isdigit(c) != 0;
        if (digits) {
            for (char c : tok) out.push_back(Event{EventKind::Key, static_cast<unsigned char>(c), {}});
            continue;
        }
        const std::string upper = upperOf(tok);
        if (upper == "EXPECT" || upper == "EXPECT-PRINT" || upper == "EXPECT-EXIT") {
            std::string arg;
            bool argQuoted = false;
            if (!nextToken(script, at, arg, argQuoted, error)) {
                if (error.empty()) error = upper + " needs " + (upper == "EXPECT-EXIT" ? "a status" : "a text");
                return std::nullopt;
            }
            if (upper == "EXPECT-EXIT") {
                char *end = nullptr;
                const long status = std::strtol(arg.c_str(), &end, 10);
                if (argQuoted || arg.empty() || *end != '\0' || status < 0 || status > 255) {
                    error = "EXPECT-EXIT takes a status of 0 to 255, not " + arg;
                    return std::nullopt;
                }
                out.push_back(Event{EventKind::ExpectExit, static_cast<int>(status), {}});
            } else {
                if (arg.empty()) {
                    error = upper + " needs a text that is not empty";
                    return std::nullopt;
                }
                out.push_back(Event{upper == "EXPECT" ? EventKind::Expect : EventKind::ExpectPrint, 0, arg});
            }
            continue;
        }
        if (upper.rfind("WAIT", 0) == 0 && upper.size() > 4) {
            char *end = nullptr;
            const long ms = std::strtol(upper.c_str() + 4, &end, 10);
            if (end != nullptr && *end == '\0' && ms >= 0 && ms <= 3600000) {
                out.push_back(Event{EventKind::Wait, static_cast<int>(ms), {}});
                continue;
            }
        }
        bool found = false;
        for (const auto &n : kNames) {
            if (upper == n.name) {
                out.push_back(Event{n.kind, n.key, {}});
                found = true;
                break;
            }
        }
        if (!found) {
            error = "unknown script token: " + tok;
            return std::nullopt;
        }
    }
    if (!error.empty()) return std::nullopt;
    return out;
}

const char *keyName(int code) {
    for (const auto &n : kNames)
        if (n.kind == EventKind::Key && n.key == code) return n.name;
    return nullptr;
}

std::optional<Event> eventOfName(const std::string &name) {
    for (const auto &n : kNames)
        if (name == n.name) return Event{n.kind, n.key, {}};
    return std::nullopt;
}

const char *eventName(const Event &e) {
    switch (e.kind) {
        case EventKind::Insert: return "INSERT";
        case EventKind::Tap: return "TAP";
        case EventKind::Swipe: return "SWIPE";
        case EventKind::Remove: return "REMOVE";
        case EventKind::Wait: return "WAIT";
        case EventKind::Term: return "TERM";
        case EventKind::Expect: return "EXPECT";
        case EventKind::ExpectPrint: return "EXPECT-PRINT";
        case EventKind::ExpectExit: return "EXPECT-EXIT";
        case EventKind::Key: break;
    }
    for (const auto &n : kNames)
        if (n.kind == EventKind::Key && n.key == e.value) return n.name;
    return "KEY";
}

}  // namespace termsim
