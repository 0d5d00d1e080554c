// The simulated terminal: an 8-line LCD, a keypad and a printer, behind the
// library's HostCallbacks. It is one model; the fronts are views of it
// (TerminalListener): the ncurses screen or, headless, the text frames on
// stdout (Views.h), and the browser front (WebFront.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Events.h"
#include "Session.h"
#include "termsdk.h"

namespace termsim {

constexpr int kLcdLines = 8;

// One line of the LCD: its text, its alignment (0 left, 1 centred, 2
// right, as the library's displayText passes it) and its highlight.
struct LcdLine {
    std::string text;
    int align = 0;
    bool highlight = false;
    bool operator==(const LcdLine &) const = default;
};

// What a front sees of the terminal. Every call comes on the terminal's
// thread (the application's), in the order the changes happened; a view
// that works on another thread copies what it needs and hands it over.
class TerminalListener {
public:
    virtual ~TerminalListener() = default;
    // A settled screen: the application drew it and now reads keys, prints
    // or ends. textMode is the last setTextMode value (0 before any).
    virtual void screenSettled(const LcdLine (&lines)[kLcdLines], int textMode) {
        (void)lines;
        (void)textMode;
    }
    // A receipt line went to the printer.
    virtual void printed(const std::string &line) { (void)line; }
    // The status text below the LCD changed.
    virtual void statusChanged(const std::string &text) { (void)text; }
    // A card event (insert, tap, swipe, remove) reached the readers.
    virtual void cardEvent(EventKind kind) { (void)kind; }
    // A key went into the keypad queue.
    virtual void keyQueued(int key) { (void)key; }
    // The terminal ends with this status; nothing follows. A view that owns
    // the console gives it back here.
    virtual void ending(int status) { (void)status; }
};

class Terminal {
public:
    static constexpr int kLines = kLcdLines;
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

    // Makes the console view of the options: ncurses, or the text frames
    // when headless.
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
    // sets it after each sale.
    void setExitStatus(int status);
    int exitStatus() const { return exitStatus_; }

    // Runs queued non-key events and reads the keyboard; true when a key is
    // waiting. Ends the program with exitStatus() when a script has run out
    // (the last of its repeats), unless a handler of the script's end is
    // set: that one is called instead, and pollKey returns false.
    bool pollKey();
    void onScriptEnd(std::function<void()> handler) { scriptEndHandler_ = std::move(handler); }
    bool scripted() const { return options_.scripted; }
    int popKey();
    // Runs the card events (and TERM) at the head of a script, up to its
    // next key, WAIT or end: what happened while the application was busy
    // (the card taken out while the host was asked). Nothing without a
    // script.
    void takeEvents();

    // Prints the current screen if it changed since it was last shown.
    void flushFrame();
    // Ends the program after the last screen.
    [[noreturn]] void finish(int status);
    // Ends the program with an error: the screen is closed first, then
    // "termsim: WHY" goes to stderr.
    [[noreturn]] void fail(int status, const std::string &why);

    const std::string &lineText(int n) const { return lines_[n].text; }
    // The LCD as the session sees it.
    Screen screen() const;
    Session &session() { return *session_; }
    const LcdLine (&lines() const)[kLines] { return lines_; }
    const std::deque<std::string> &printedLines() const { return printed_; }
    const std::string &statusText() const { return status_; }

    // Views: added and removed on the terminal's thread; a view outlives
    // its registration.
    void addListener(TerminalListener &listener);
    void removeListener(TerminalListener &listener);

    // Input from any thread: a key or a card event (Wait is ignored), or a
    // task to run on the terminal's thread. All of it is taken in arrival
    // order at the next key poll.
    void submit(const Event &event);
    void submitTask(std::function<void()> task);
    // Called on the submitting thread after each submit: a driver that
    // waits on something else than key polls (the attach server) wakes up
    // to poll. It may be set while views run.
    void onInput(std::function<void()> wake);

    // The console view's keyboard: called at each key poll, it may submit
    // input. Returns without waiting longer than waitMs.
    void setKeyboard(std::function<void(int waitMs)> keyboard) { keyboard_ = std::move(keyboard); }

    // Text of a line laid out on width columns by its alignment.
    static std::string layout(const LcdLine &l, int width);
    // The printer keeps the last kPrinterLines lines in view (the receipts
    // file keeps them all).
    static constexpr size_t kPrinterLines = 200;

private:
    using Line = LcdLine;

    void apply(const Event &event);
    // A card event, from a view or the script: told to the views and the
    // session, then to the handler.
    void cardEvent(EventKind kind);
    // Takes the script's next event.
    void takeEvent();
    // Takes the EXPECT and EXPECT-PRINT at the head of the script that the
    // screen and the printer now meet.
    void takeMetChecks();
    // A check failed: the screen and what failed go to stderr, status 8.
    [[noreturn]] void checkFailed(const std::string &why);
    // Runs the submitted input; waits up to waitMs for some when none is
    // there. True when anything ran.
    bool runSubmitted(int waitMs);
    template <class F>
    void notify(F &&f);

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
    std::deque<std::string> printed_;
    bool gathering_ = false;
    std::string receipt_;    // the receipt being printed, for its one write
    bool lineLost_ = false;  // a line printed outside a receipt was not saved
    std::string lineError_;
    std::string status_;
    int textMode_ = 0;
    std::function<void(EventKind)> cardHandler_;
    std::function<void(int)> keyboard_;
    std::unique_ptr<TerminalListener> console_;  // the ncurses or headless view
    std::vector<TerminalListener *> listeners_;
    std::mutex inputMutex_;
    std::condition_variable inputReady_;
    std::deque<std::function<void()>> input_;
    std::function<void()> inputWake_;
    std::function<void()> scriptEndHandler_;
    int exitStatus_ = 0;
    uint64_t taken_ = 0;  // the script's events taken
    std::unique_ptr<Session> ownSession_;
    Session *session_ = nullptr;
};

// The strings that menus and lists ask for by id.
void setString(int32_t id, const std::string &text);

}  // namespace termsim
