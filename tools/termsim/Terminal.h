// The simulated terminal: an 8-line LCD, a keypad and a printer, behind the
// library's HostCallbacks. It draws with ncurses, or in headless mode
// prints every settled screen as a text frame to stdout.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Events.h"
#include "Session.h"
#include "termsdk.h"

namespace termsim {

class Terminal {
public:
    static constexpr int kLines = 8;
    static constexpr int kColumns = 21;

    struct Options {
        bool headless = false;
        bool scripted = false;
        std::vector<Event> script;
        int repeat = 1;  // how many times the script runs
        std::string receiptsFile = "receipts.txt";
        // What the session is told and checked by (recording, EXPECT,
        // replay); a session of its own, which records nothing, when null.
        Session *session = nullptr;
    };

    explicit Terminal(const Options &options);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    static Terminal &instance();

    // The table to hand to InitSystem.
    HostCallbacks callbacks() const;

    // Card events (insert, tap, swipe, remove) go to this handler.
    void onCardEvent(std::function<void(EventKind)> handler) { cardHandler_ = std::move(handler); }

    // A printed receipt line (printer pane and receipts file). Between
    // beginReceipt() and endReceipt() the lines are gathered and the
    // receipt goes to the receipts file in one write at the end; endReceipt
    // is false, with the reason, when it could not be written whole (the
    // file then holds none of it).
    void printLine(const std::string &line);
    void beginReceipt();
    bool endReceipt(std::string &error);
    // A status text below the LCD (interactive) or a "#" line (headless).
    void status(const std::string &text);

    // The status a scripted run ends with (an ExitStatus): the application
    // sets it after each sale (the session records it as an outcome).
    void setExitStatus(int status);
    int exitStatus() const { return exitStatus_; }

    // Runs queued non-key events and reads the keyboard; true when a key is
    // waiting. Ends the program with exitStatus() when a script has run out
    // (the last of its repeats).
    bool pollKey();
    int popKey();
    // Runs the card events (and TERM) at the head of a script, up to its
    // next key, WAIT or end: what happened while the application was busy
    // (the card taken out while the host was asked). Nothing without a
    // script.
    void takeEvents();

    // Prints the current screen if it changed since it was last shown.
    void flushFrame();
    // The application ended with `status`: ends the program after the last
    // screen. The session's checks come first: an EXPECT-EXIT left in the
    // script is checked against `status`, an EXPECT left unmet or a replay
    // that differs ends it with status 8 instead.
    [[noreturn]] void finish(int status);
    // Ends the program with an error: the screen is closed first, then
    // "termsim: WHY" goes to stderr.
    [[noreturn]] void fail(int status, const std::string &why);

    const std::string &lineText(int n) const { return lines_[n].text; }
    // The LCD as the session sees it.
    Screen screen() const;
    Session &session() { return *session_; }

private:
    struct Line {
        std::string text;
        int align = 0;
        bool highlight = false;
    };

    void redraw();
    void handleKeyboard();
    // A card event, from the keyboard or the script: told to the session,
    // then to the handler.
    void cardEvent(EventKind kind);
    // Takes the script's next event.
    void takeEvent();
    // Takes the EXPECT and EXPECT-PRINT at the head of the script that the
    // screen and the printer now meet.
    void takeMetChecks();
    // A check failed: the screen and what failed go to stderr, status 8.
    [[noreturn]] void checkFailed(const std::string &why);
    static std::string layout(const Line &l, int width);

    static const char *TERMSDK_CALL cbGetStringById(int32_t id);
    static int32_t TERMSDK_CALL cbIsKeyPressed(void);
    static int32_t TERMSDK_CALL cbPopKey(void);
    static int32_t TERMSDK_CALL cbClearScreen(void);
    static int32_t TERMSDK_CALL cbLocatePosition(int32_t x, int32_t y);
    static int32_t TERMSDK_CALL cbSetTextMode(int32_t mode);
    static int32_t TERMSDK_CALL cbShowTextAtPosition(const char *text, int32_t a, int32_t b, int32_t c);
    static int32_t TERMSDK_CALL cbClearLines(int32_t first, int32_t last);
    static int32_t TERMSDK_CALL cbDisplayText(const char *text, uint16_t line, int32_t align, uint8_t highlight);

    Options options_;
    Line lines_[kLines];
    bool dirty_ = false;
    std::deque<Event> events_;
    int round_ = 0;  // the script's rounds done
    std::deque<int> keys_;
    // The printer pane's lines: the last kPrinterLines printed (the
    // receipts file keeps them all).
    static constexpr size_t kPrinterLines = 200;
    std::deque<std::string> printed_;
    bool gathering_ = false;
    std::string receipt_;  // the receipt being printed, for its one write
    bool lineLost_ = false;  // a line printed outside a receipt was not saved
    std::string lineError_;
    std::string status_;
    std::function<void(EventKind)> cardHandler_;
    bool curses_ = false;
    int exitStatus_ = 0;
    uint64_t taken_ = 0;  // the script's events taken
    std::unique_ptr<Session> ownSession_;
    Session *session_ = nullptr;
};

// The strings that menus and lists ask for by id.
void setString(int32_t id, const std::string &text);

}  // namespace termsim
