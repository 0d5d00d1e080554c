// A session of the simulated terminal, as checks and as a file.
//
// The terminal model (Terminal) and the reader models report here what
// happens: every settled screen, key, card event, APDU exchange, printed
// line and outcome. From that the session
//  - checks a script's expectations (EXPECT, EXPECT-PRINT, EXPECT-EXIT);
//  - writes the recording of --record: JSON lines, one object per
//    happening, each with "t", the milliseconds since the session began on
//    a monotonic clock;
//  - compares a replay (--replay) with its recording and reports the first
//    difference.
// The first unmet check ends the session: the handler given to onFailure
// runs (termsim prints the screen and the check, and ends with status 8).
//
// What a recording hides:
//  - APDUs: the values of PAN (5A), track 2 (57, 9F6B), track 1 (56, 9F1F,
//    9F20), the cardholder name (5F20, 9F0B) and the expiry date (5F24), at
//    any depth, with the PAN's last four digits left (as the library's
//    card traces do); all data of the PIN commands (INS 20, 21, 24, 25, 2C,
//    2D); response data that does not parse as BER-TLV is hidden whole.
//    Hidden hex digits read '*'.
//  - Keys: a digit whose echo on the screen is a '*' (the PIN entry, the
//    password editor) is recorded as "*". A key is written once the next
//    changed screen (or the next APDU, printed line or outcome) shows what
//    it did: a digit counts as echoed by a '*' when that screen holds more
//    '*' than the screen before the key, or a line of nothing but '*'. A
//    digit whose echo never came (the session ended first) is written as
//    "*".
//
// Choices of this implementation:
//  - EXPECT and EXPECT-PRINT look for TEXT inside the lines (case counts),
//    on every settled screen from the moment the script reaches them, and
//    wait at most the dialog time-out; EXPECT-PRINT looks at the lines
//    printed after the line that met the previous EXPECT-PRINT (the last
//    1000 of them at most).
//  - EXPECT-EXIT N is met when the application ends with status N.
//  - A replay feeds each key and card event once the screens that the
//    recording saw before it have settled, so it runs at the speed of the
//    application, not of the recording. Screens, printed lines and APDUs
//    are compared each in their own order; a text compares exactly except
//    for what differs on every run by nature: a date and time
//    ("YYYY-MM-DD HH:MM", "HH:MM:SS") and the application cryptogram of
//    the session's GENERATE AC answers. APDUs compare by command header and
//    status word. The exit status is compared at the end, and the items
//    that the replay never showed count as a difference too.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Events.h"

namespace termsim {

// What the LCD shows: each line laid out on the display's width with the
// blanks at its right dropped, and which lines are highlighted.
struct Screen {
    static constexpr size_t kLines = 8;
    std::array<std::string, kLines> lines;
    std::array<bool, kLines> highlight{};
    bool operator==(const Screen &) const = default;
};

// The screen as a text frame: one "| line |" row per line (">...<" when
// highlighted) between two rules.
std::string frameOf(const Screen &s);

// The hex text of an APDU with the cardholder data and PIN data hidden
// (see above).
std::string maskCommand(std::span<const uint8_t> command);
std::string maskResponse(std::span<const uint8_t> response);

// A recording read back.
struct Recording {
    struct Apdu {
        std::string reader;
        std::string header;  // CLA INS P1 P2 as hex
        std::string sw;      // the status word as hex ("" when the response had none)
    };
    // The keys and card events, each with the screens seen before it; a
    // key recorded as "*" has the value '*'.
    std::vector<Event> events;
    std::vector<Screen> screens;
    std::vector<std::string> printed;
    std::vector<Apdu> apdus;
    std::vector<std::string> volatileValues;  // the cryptograms of its GENERATE AC answers
    std::optional<int> exitStatus;
};
// Reads a recording; nullopt with the file and line of the fault in error.
std::optional<Recording> loadRecording(const std::string &path, std::string &error);
// The events to feed for a replay: a "*" types the next digit of the PIN
// (the n-th "*" of a run of them the n-th digit, cycling).
std::vector<Event> replayEvents(const Recording &recording, const std::string &pin);

class Session {
public:
    struct Options {
        std::string recordPath;             // empty: no recording
        std::optional<Recording> replay;    // the recording a replay is compared with
        uint32_t timeoutMs = 60000;         // how long a check waits (the dialog time-out)
        std::function<uint64_t()> clockMs;  // monotonic milliseconds; the steady clock when empty
        std::string version;                // termsim's, for the recording's first line
    };

    Session();
    explicit Session(Options options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Creates the recording file (mode 0600); false with the reason.
    bool open(std::string &error);
    // Called with what failed when a check is not met; a handler that
    // returns leaves the session failed (later failures are not reported).
    void onFailure(std::function<void(const std::string &why)> handler) { onFailure_ = std::move(handler); }

    // What happened.
    void screen(const Screen &s);
    void key(int code);
    void cardEvent(EventKind kind);
    void printed(const std::string &line);
    void apdu(const char *reader, std::span<const uint8_t> command, std::span<const uint8_t> response);
    void outcome(int status);

    enum class Gate { Go, Wait, Failed };
    // Whether the script's next event may go: an EXPECT or EXPECT-PRINT
    // that is met, or a replayed event whose screens have settled, goes; one
    // not yet met waits, until the time-out fails it. `serial` names the
    // event (it changes with each event the script takes).
    Gate gate(const Event &next, uint64_t serial);

    // The application ended with `status`. `left` holds the script's events
    // not yet taken: an EXPECT-EXIT among them is checked against the
    // status, an EXPECT or EXPECT-PRINT before it fails, and a replay that
    // did not show everything its recording holds fails. Returns the status
    // termsim ends with: `status`, or 8 when a check failed.
    int applicationEnded(int status, const std::deque<Event> &left = {});
    // termsim ends for another reason (an error): the recording's last line.
    void aborted(int status, const std::string &why);

    bool failed() const { return failed_; }
    const std::string &failure() const { return failure_; }
    const Screen &lastScreen() const { return last_; }

private:
    struct Pending {
        uint64_t t;
        int code;  // a key's code, or -1 for a card event
        EventKind kind;
    };
    uint64_t now() const;
    // Whether the screen, the printer or the screens settled meet `next`
    // now; an EXPECT-PRINT that is met moves the printer's cursor.
    bool met(const Event &next);
    void write(const std::string &jsonLine);
    // Writes the keys and card events held back; a digit reads "*" when
    // `shown` echoed it by a '*', or when its echo is unknown.
    void writePending(const Screen &shown, bool echoUnknown = false);
    void fail(const std::string &why);
    void compareScreen(const Screen &s);
    void comparePrinted(const std::string &line);
    void compareApdu(const char *reader, std::span<const uint8_t> command, std::span<const uint8_t> response);

    Options options_;
    uint64_t start_ = 0;
    int fd_ = -1;
    std::function<void(const std::string &)> onFailure_;
    bool failed_ = false;
    std::string failure_;
    bool ended_ = false;

    Screen last_;
    size_t screens_ = 0;  // screens settled
    std::deque<std::string> printedLines_;
    size_t printCursor_ = 0;  // where the next EXPECT-PRINT looks
    std::vector<Pending> pending_;
    size_t starsBefore_ = 0;

    uint64_t gateSerial_ = UINT64_MAX;
    uint64_t gateSince_ = 0;

    // The replay's progress through its recording.
    size_t replayPrinted_ = 0;
    size_t replayApdus_ = 0;
    std::vector<std::string> volatile_;  // this run's cryptograms
};

}  // namespace termsim
