#include "Session.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ExitStatus.h"
#include "Portable.h"
#include "Tlv.h"

namespace termsim {

using json = nlohmann::json;

namespace {

// ------------------------------------------------------------ masking

constexpr int kMaxDepth = 16;
constexpr size_t kPrintedKept = 1000;

bool isPinCommand(uint8_t ins) {
    switch (ins) {
        case 0x20:
        case 0x21:
        case 0x24:
        case 0x25:
        case 0x2C:
        case 0x2D: return true;
        default: return false;
    }
}

enum class Hide : uint8_t { None, Whole, Pan, Track2 };

Hide hidingOf(uint32_t tag) {
    switch (tag) {
        case 0x5A: return Hide::Pan;
        case 0x57:
        case 0x9F6B: return Hide::Track2;
        case 0x56:
        case 0x5F20:
        case 0x5F24:
        case 0x9F0B:
        case 0x9F1F:
        case 0x9F20: return Hide::Whole;
        default: return Hide::None;
    }
}

void star(std::string &hex, size_t firstNibble, size_t count) {
    for (size_t i = firstNibble; i < hex.size() && i < firstNibble + count; ++i) hex[i] = '*';
}

uint8_t nibble(std::span<const uint8_t> v, size_t k) {
    return k % 2 == 0 ? static_cast<uint8_t>(v[k / 2] >> 4) : static_cast<uint8_t>(v[k / 2] & 0x0F);
}

// A PAN (F-padded) or track 2 (PAN, D, the rest): all but the PAN's last
// four digits; a value not of that form, or a PAN of four digits or fewer,
// is hidden whole.
void hidePan(std::string &hex, std::span<const uint8_t> all, size_t at, size_t length, bool track2) {
    const std::span<const uint8_t> v = all.subspan(at, length);
    const size_t total = 2 * length;
    size_t digits = 0;
    while (digits < total && nibble(v, digits) <= 9) ++digits;
    bool ok = true;
    if (track2) {
        ok = digits < total && nibble(v, digits) == 0x0D;
    } else {
        for (size_t k = digits; k < total; ++k) ok = ok && nibble(v, k) == 0x0F;
    }
    if (!ok || digits <= 4) {
        star(hex, 2 * at, total);
        return;
    }
    star(hex, 2 * at, digits - 4);
    star(hex, 2 * at + digits, total - digits);
}

// Walks [begin, end) as BER-TLV objects (tags of up to four bytes,
// definite lengths of up to four bytes, 00/FF padding, the card model's
// form); true when it parses whole. With hex, hides the listed values.
bool walk(std::span<const uint8_t> all, size_t begin, size_t end, int depth, std::string *hex) {
    size_t i = begin;
    while (i < end) {
        const uint8_t first = all[i++];
        if (first == 0x00 || first == 0xFF) continue;
        uint32_t tag = first;
        if ((first & 0x1F) == 0x1F) {
            size_t bytes = 1;
            uint8_t b = 0;
            do {
                if (i >= end || ++bytes > 4) return false;
                b = all[i++];
                tag = (tag << 8) | b;
            } while ((b & 0x80) != 0);
        }
        if (i >= end) return false;
        const uint8_t l = all[i++];
        size_t length = l;
        if ((l & 0x80) != 0) {
            const size_t n = l & 0x7F;
            if (n == 0 || n > 4) return false;
            length = 0;
            for (size_t k = 0; k < n; ++k) {
                if (i >= end) return false;
                length = (length << 8) | all[i++];
            }
        }
        if (length > end - i) return false;
        const size_t at = i;
        i += length;
        if (emvcard::tagIsConstructed(tag)) {
            if (depth >= kMaxDepth || !walk(all, at, at + length, depth + 1, hex)) return false;
            continue;
        }
        if (hex == nullptr) continue;
        switch (hidingOf(tag)) {
            case Hide::None: break;
            case Hide::Whole: star(*hex, 2 * at, 2 * length); break;
            case Hide::Pan: hidePan(*hex, all, at, length, false); break;
            case Hide::Track2: hidePan(*hex, all, at, length, true); break;
        }
    }
    return true;
}

bool hideObjects(std::span<const uint8_t> all, size_t begin, size_t end, std::string &hex) {
    if (!walk(all, begin, end, 0, nullptr)) return false;
    walk(all, begin, end, 0, &hex);
    return true;
}

// ------------------------------------------------------------ comparing

// The application cryptogram of a GENERATE AC answer: 9F26 of a template,
// or bytes 3 to 10 of a format 1 answer (80: CID, ATC, AC, ...).
void collectCryptogram(std::span<const uint8_t> command, std::span<const uint8_t> response,
                       std::vector<std::string> &out) {
    if (command.size() < 4 || command[1] != 0xAE || response.size() < 2) return;
    std::vector<emvcard::Tlv> objects;
    if (!emvcard::parseTlv(response.first(response.size() - 2), objects)) return;
    if (const emvcard::Tlv *ac = emvcard::findTlv(objects, 0x9F26); ac != nullptr && !ac->value.empty()) {
        out.push_back(emvcard::toHex(ac->value));
    } else if (const emvcard::Tlv *f1 = emvcard::findTlv(objects, 0x80); f1 != nullptr && f1->value.size() >= 11) {
        out.push_back(emvcard::toHex(std::span<const uint8_t>(f1->value).subspan(3, 8)));
    }
}

// Whether text[at...] has the shape: 'D' a digit, any other character
// itself.
bool shaped(const std::string &text, size_t at, const char *shape) {
    for (size_t k = 0; shape[k] != '\0'; ++k) {
        if (at + k >= text.size()) return false;
        const unsigned char c = static_cast<unsigned char>(text[at + k]);
        if (shape[k] == 'D' ? std::isdigit(c) == 0 : c != static_cast<unsigned char>(shape[k])) return false;
    }
    return true;
}

// Blanks out what differs on every run: a date and time ("YYYY-MM-DD
// HH:MM", with ":SS" or without), a time "HH:MM:SS", and the values given
// (a run's cryptograms).
std::string steady(const std::string &text, const std::vector<std::string> &values) {
    std::string out = text;
    for (size_t at = 0; at < out.size(); ++at) {
        if (at > 0 && std::isdigit(static_cast<unsigned char>(out[at - 1])) != 0) continue;
        size_t n = 0;
        if (shaped(out, at, "DDDD-DD-DD DD:DD:DD")) n = 19;
        else if (shaped(out, at, "DDDD-DD-DD DD:DD")) n = 16;
        else if (shaped(out, at, "DD:DD:DD")) n = 8;
        if (n == 0) continue;
        out.replace(at, n, std::string(n, '~'));
        at += n - 1;
    }
    for (const std::string &v : values) {
        if (v.empty()) continue;
        for (size_t at = out.find(v); at != std::string::npos; at = out.find(v, at + v.size()))
            out.replace(at, v.size(), std::string(v.size(), '~'));
    }
    return out;
}

bool sameScreen(const Screen &a, const std::vector<std::string> &av, const Screen &b,
                const std::vector<std::string> &bv) {
    if (a.highlight != b.highlight) return false;
    for (size_t i = 0; i < Screen::kLines; ++i)
        if (steady(a.lines[i], av) != steady(b.lines[i], bv)) return false;
    return true;
}

std::string hexOf(std::span<const uint8_t> bytes) { return emvcard::toHex(bytes); }

size_t starsOf(const Screen &s) {
    size_t n = 0;
    for (const std::string &l : s.lines) n += static_cast<size_t>(std::count(l.begin(), l.end(), '*'));
    return n;
}

bool hasStarLine(const Screen &s) {
    for (const std::string &l : s.lines) {
        const auto first = l.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const auto last = l.find_last_not_of(' ');
        if (l.find_first_not_of('*', first) > last) return true;
    }
    return false;
}

const char *cardEventName(EventKind k) { return eventName(Event{k, 0, {}}); }

std::string keyText(int code) {
    if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
    if (const char *name = keyName(code)) return name;
    return "";
}

}  // namespace

std::string frameOf(const Screen &s) {
    size_t width = 21;
    for (const std::string &l : s.lines) width = std::max(width, l.size());
    std::string rule(width + 4, '-');
    rule.front() = '+';
    rule.back() = '+';
    std::string out = rule + "\n";
    for (size_t i = 0; i < Screen::kLines; ++i) {
        std::string body = s.lines[i];
        body.resize(width, ' ');
        out += s.highlight[i] ? "|>" + body + "<|\n" : "| " + body + " |\n";
    }
    return out + rule + "\n";
}

std::string maskCommand(std::span<const uint8_t> command) {
    std::string hex = hexOf(command);
    if (command.size() < 6) return hex;  // the header and at most Le: no data
    if (isPinCommand(command[1])) {
        star(hex, 10, hex.size());  // the PIN (or its cipher) and whatever follows
        return hex;
    }
    const size_t lc = command[4];
    const size_t end = std::min(command.size(), 5 + lc);
    if (lc != 0) hideObjects(command, 5, end, hex);
    return hex;
}

std::string maskResponse(std::span<const uint8_t> response) {
    std::string hex = hexOf(response);
    if (response.size() < 2) {
        star(hex, 0, hex.size());
        return hex;
    }
    const size_t dataEnd = response.size() - 2;
    if (!hideObjects(response, 0, dataEnd, hex)) star(hex, 0, 2 * dataEnd);
    return hex;
}

// ------------------------------------------------------------ recordings

std::optional<Recording> loadRecording(const std::string &path, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open the recording: " + std::strerror(errno);
        return std::nullopt;
    }
    Recording r;
    std::string line;
    size_t number = 0;
    bool sawSession = false;
    auto bad = [&](const std::string &why) {
        error = path + ":" + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string())
            return bad("not a recording line (a JSON object with a \"type\")");
        const std::string type = j["type"];
        try {
            if (type == "session") {
                sawSession = true;
            } else if (type == "screen") {
                Screen s;
                const json &lines = j.at("lines");
                if (!lines.is_array() || lines.size() != Screen::kLines) return bad("a screen has 8 lines");
                for (size_t i = 0; i < Screen::kLines; ++i) s.lines[i] = lines[i].get<std::string>();
                for (const json &h : j.value("highlight", json::array())) {
                    const int n = h.get<int>();
                    if (n < 0 || n >= static_cast<int>(Screen::kLines))
                        return bad("a highlighted line out of the screen");
                    s.highlight[static_cast<size_t>(n)] = true;
                }
                r.screens.push_back(s);
            } else if (type == "key") {
                const std::string k = j.at("key").get<std::string>();
                Event e{EventKind::Key, 0, {}, static_cast<int>(r.screens.size())};
                if (k == "*" || (k.size() == 1 && k[0] >= '0' && k[0] <= '9')) {
                    e.value = static_cast<unsigned char>(k[0]);
                } else if (auto named = eventOfName(k); named && named->kind == EventKind::Key) {
                    e.value = named->value;
                } else {
                    return bad("unknown key: " + k);
                }
                r.events.push_back(e);
            } else if (type == "card") {
                const std::string name = j.at("event").get<std::string>();
                auto named = eventOfName(name);
                if (!named || named->kind == EventKind::Key) return bad("unknown card event: " + name);
                named->afterScreens = static_cast<int>(r.screens.size());
                r.events.push_back(*named);
            } else if (type == "print") {
                r.printed.push_back(j.at("line").get<std::string>());
            } else if (type == "apdu") {
                std::string command = j.at("command").get<std::string>();
                std::string response = j.at("response").get<std::string>();
                if (command.size() < 8) return bad("an APDU command shorter than its header");
                Recording::Apdu a{j.at("reader").get<std::string>(), command.substr(0, 8),
                                  response.size() >= 4 ? response.substr(response.size() - 4) : ""};
                r.apdus.push_back(a);
                // The cryptograms, from the answer with its hidden digits read as 0.
                std::replace(command.begin(), command.end(), '*', '0');
                std::replace(response.begin(), response.end(), '*', '0');
                emvcard::Bytes c, p;
                if (emvcard::parseHex(command, c) && emvcard::parseHex(response, p))
                    collectCryptogram(c, p, r.volatileValues);
            } else if (type == "exit") {
                r.exitStatus = j.at("status").get<int>();
            }
            // "outcome" and "failed" lines, and types of later versions, are
            // for the reader of the file.
        } catch (const json::exception &) {
            return bad("a " + type + " line without its fields");
        }
    }
    if (!sawSession) {
        error = path + ": not a termsim recording (no session line)";
        return std::nullopt;
    }
    return r;
}

std::vector<Event> replayEvents(const Recording &recording, const std::string &pin) {
    std::vector<Event> out;
    size_t run = 0;
    for (Event e : recording.events) {
        if (e.kind == EventKind::Key && e.value == '*') {
            e.value = pin.empty() ? '0' : static_cast<unsigned char>(pin[run % pin.size()]);
            ++run;
        } else {
            run = 0;
        }
        out.push_back(e);
    }
    return out;
}

// ------------------------------------------------------------ the session

Session::Session() : Session(Options{}) {}

Session::Session(Options options) : options_(std::move(options)) { start_ = now(); }

Session::~Session() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t Session::now() const {
    if (options_.clockMs) return options_.clockMs();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool Session::open(std::string &error) {
    if (options_.recordPath.empty()) return true;
    fd_ = ::open(options_.recordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | portable::kOpenPrivate, 0600);
    if (fd_ < 0) {
        error = "cannot write the recording " + options_.recordPath + ": " + std::strerror(errno);
        return false;
    }
    write(json{{"t", 0}, {"type", "session"}, {"termsim", options_.version}, {"format", 1}}.dump());
    return true;
}

void Session::write(const std::string &jsonLine) {
    if (fd_ < 0) return;
    const std::string line = jsonLine + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses the rest of the line, not the session
        done += static_cast<size_t>(n);
    }
}

void Session::writePending(const Screen &shown, bool echoUnknown) {
    if (pending_.empty()) return;
    const bool echoedByStar = echoUnknown || starsOf(shown) > starsBefore_ || hasStarLine(shown);
    for (const Pending &p : pending_) {
        json j{{"t", p.t - start_}};
        if (p.code < 0) {
            j["type"] = "card";
            j["event"] = cardEventName(p.kind);
        } else {
            j["type"] = "key";
            const bool digit = p.code >= '0' && p.code <= '9';
            const std::string text = keyText(p.code);
            if (digit && echoedByStar) j["key"] = "*";
            else if (!text.empty()) j["key"] = text;
            else j["code"] = p.code;
        }
        write(j.dump());
    }
    pending_.clear();
}

void Session::fail(const std::string &why) {
    if (failed_) return;
    failed_ = true;
    failure_ = why;
    write(json{{"t", now() - start_}, {"type", "failed"}, {"why", why}}.dump());
    if (onFailure_) onFailure_(why);
}

void Session::screen(const Screen &s) {
    writePending(s);
    last_ = s;
    json lines = json::array();
    json highlight = json::array();
    for (size_t i = 0; i < Screen::kLines; ++i) {
        lines.push_back(s.lines[i]);
        if (s.highlight[i]) highlight.push_back(i);
    }
    write(json{{"t", now() - start_}, {"type", "screen"}, {"lines", lines}, {"highlight", highlight}}.dump());
    compareScreen(s);
    ++screens_;
}

void Session::key(int code) {
    if (pending_.empty()) starsBefore_ = starsOf(last_);
    pending_.push_back(Pending{now(), code, EventKind::Key});
}

void Session::cardEvent(EventKind kind) {
    if (pending_.empty()) starsBefore_ = starsOf(last_);
    pending_.push_back(Pending{now(), -1, kind});
}

void Session::printed(const std::string &line) {
    writePending(last_);
    printedLines_.push_back(line);
    // A check looks at the lines after the one that met the last check, and
    // at most at the last kPrintedKept of them: a soak run prints for days.
    if (printedLines_.size() > kPrintedKept) {
        printedLines_.pop_front();
        if (printCursor_ > 0) --printCursor_;
    }
    write(json{{"t", now() - start_}, {"type", "print"}, {"line", line}}.dump());
    comparePrinted(line);
}

void Session::apdu(const char *reader, std::span<const uint8_t> command, std::span<const uint8_t> response) {
    writePending(last_);
    if (options_.replay) collectCryptogram(command, response, volatile_);
    write(json{{"t", now() - start_},
               {"type", "apdu"},
               {"reader", reader != nullptr ? reader : ""},
               {"command", maskCommand(command)},
               {"response", maskResponse(response)}}
              .dump());
    compareApdu(reader, command, response);
}

void Session::outcome(int status) {
    writePending(last_);
    write(json{{"t", now() - start_}, {"type", "outcome"}, {"status", status}}.dump());
}

void Session::compareScreen(const Screen &s) {
    if (!options_.replay || failed_) return;
    const Recording &r = *options_.replay;
    const size_t n = screens_;
    if (n >= r.screens.size()) {
        fail("replay: the first difference is screen " + std::to_string(n + 1) + ": the recording ends after " +
             std::to_string(r.screens.size()) + " screens; the replay shows\n" + frameOf(s));
        return;
    }
    if (!sameScreen(r.screens[n], r.volatileValues, s, volatile_))
        fail("replay: the first difference is screen " + std::to_string(n + 1) + ": the recording shows\n" +
             frameOf(r.screens[n]) + "the replay shows\n" + frameOf(s));
}

void Session::comparePrinted(const std::string &line) {
    if (!options_.replay || failed_) return;
    const Recording &r = *options_.replay;
    const size_t n = replayPrinted_++;
    if (n >= r.printed.size()) {
        fail("replay: the first difference is printed line " + std::to_string(n + 1) +
             ": the recording prints no more; the replay prints \"" + line + "\"");
        return;
    }
    if (steady(r.printed[n], r.volatileValues) != steady(line, volatile_))
        fail("replay: the first difference is printed line " + std::to_string(n + 1) + ": the recording prints \"" +
             r.printed[n] + "\", the replay \"" + line + "\"");
}

void Session::compareApdu(const char *reader, std::span<const uint8_t> command, std::span<const uint8_t> response) {
    if (!options_.replay || failed_) return;
    const Recording &r = *options_.replay;
    const size_t n = replayApdus_++;
    const std::string header = hexOf(command.first(std::min<size_t>(command.size(), 4)));
    const std::string sw = response.size() >= 2 ? hexOf(response.last(2)) : "";
    const std::string seen = std::string(reader != nullptr ? reader : "") + " " + header + " -> " + sw;
    if (n >= r.apdus.size()) {
        fail("replay: the first difference is APDU " + std::to_string(n + 1) +
             ": the recording has no more; the replay sends " + seen);
        return;
    }
    const Recording::Apdu &want = r.apdus[n];
    if (want.header != header || want.sw != sw)
        fail("replay: the first difference is APDU " + std::to_string(n + 1) + ": the recording has " + want.reader +
             " " + want.header + " -> " + want.sw + ", the replay " + seen);
}

bool Session::met(const Event &next) {
    switch (next.kind) {
        case EventKind::Expect:
            for (const std::string &l : last_.lines)
                if (l.find(next.text) != std::string::npos) return true;
            return false;
        case EventKind::ExpectPrint:
            for (size_t i = printCursor_; i < printedLines_.size(); ++i) {
                if (printedLines_[i].find(next.text) != std::string::npos) {
                    printCursor_ = i + 1;
                    return true;
                }
            }
            return false;
        default: return next.afterScreens < 0 || screens_ >= static_cast<size_t>(next.afterScreens);
    }
}

Session::Gate Session::gate(const Event &next, uint64_t serial) {
    if (failed_) return Gate::Failed;
    if (serial != gateSerial_) {
        gateSerial_ = serial;
        gateSince_ = now();
    }
    if (met(next)) return Gate::Go;
    if (now() - gateSince_ < options_.timeoutMs) return Gate::Wait;
    const std::string within = " within " + std::to_string(options_.timeoutMs / 1000) + " s";
    switch (next.kind) {
        case EventKind::Expect:
            fail("EXPECT \"" + next.text + "\" failed: no line of the LCD showed it" + within);
            break;
        case EventKind::ExpectPrint:
            fail("EXPECT-PRINT \"" + next.text + "\" failed: no line printed showed it" + within);
            break;
        default: {
            const size_t n = screens_;
            const bool recorded = options_.replay && n < options_.replay->screens.size();
            fail("replay: the first difference is screen " + std::to_string(n + 1) + ": it did not come" + within +
                 (recorded ? "; the recording shows\n" + frameOf(options_.replay->screens[n]) : std::string()));
        }
    }
    return Gate::Failed;
}

int Session::applicationEnded(int status, const std::deque<Event> &left) {
    if (ended_) return failed_ ? kExitExpectation : status;
    writePending(last_, true);
    if (!failed_) {
        for (const Event &e : left) {
            if (e.kind == EventKind::ExpectExit) {
                if (e.value != status)
                    fail("EXPECT-EXIT " + std::to_string(e.value) + " failed: the application ended with status " +
                         std::to_string(status));
                break;
            }
            if (e.kind == EventKind::Expect || e.kind == EventKind::ExpectPrint) {
                // The last screen and printed lines may meet it still.
                if (met(e)) continue;
                fail(std::string(eventName(e)) + " \"" + e.text + "\" failed: the application ended (status " +
                     std::to_string(status) + ") before it was met");
                break;
            }
        }
    }
    if (!failed_ && options_.replay) {
        const Recording &r = *options_.replay;
        if (screens_ < r.screens.size())
            fail("replay: the first difference is screen " + std::to_string(screens_ + 1) +
                 ": the application ended before it; the recording shows\n" + frameOf(r.screens[screens_]));
        else if (replayPrinted_ < r.printed.size())
            fail("replay: the first difference is printed line " + std::to_string(replayPrinted_ + 1) +
                 ": the application ended before it; the recording prints \"" + r.printed[replayPrinted_] + "\"");
        else if (replayApdus_ < r.apdus.size())
            fail("replay: the first difference is APDU " + std::to_string(replayApdus_ + 1) +
                 ": the application ended before it; the recording has " + r.apdus[replayApdus_].reader + " " +
                 r.apdus[replayApdus_].header);
        else if (r.exitStatus && *r.exitStatus != status)
            fail("replay: the first difference is the exit status: the recording ends with " +
                 std::to_string(*r.exitStatus) + ", the replay with " + std::to_string(status));
    }
    ended_ = true;
    const int result = failed_ ? kExitExpectation : status;
    write(json{{"t", now() - start_}, {"type", "exit"}, {"status", status}}.dump());
    return result;
}

void Session::aborted(int status, const std::string &why) {
    if (ended_) return;
    ended_ = true;
    writePending(last_, true);
    write(json{{"t", now() - start_}, {"type", "exit"}, {"status", status}, {"why", why}}.dump());
}

}  // namespace termsim
