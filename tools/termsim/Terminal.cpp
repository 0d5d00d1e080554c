#include "Terminal.h"

#include "ExitStatus.h"

#include <curses.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "Records.h"

namespace termsim {

namespace {
Terminal *g_terminal = nullptr;
std::map<int32_t, std::string> g_strings;

// Interactive key map: terminal keys to keypad codes.
int mapCursesKey(int ch) {
    if (ch >= '0' && ch <= '9') return ch;
    switch (ch) {
        case '\n': case '\r': case KEY_ENTER: return 0x0D;            // KEY_ENTER of the keypad
        case 27: return 0xB6;                                          // Esc = KEY_CANCEL
        case KEY_BACKSPACE: case 127: case 8: return 0xB2;             // KEY_BACKSPACE
        case KEY_DC: return 0xB1;                                      // Delete = KEY_CLEAR
        case '\t': return 0xB3;                                        // Tab = KEY_ALPHA
        case KEY_NPAGE: return 0xB4;                                   // PgDn = KEY_PAGE
        case KEY_UP: return 0xB7;
        case KEY_DOWN: return 0xB8;
        default: return 0;
    }
}

constexpr int kPollWaitMs = 20;  // how long a key poll waits for input
}  // namespace

void setString(int32_t id, const std::string &text) { g_strings[id] = text; }

Terminal::Terminal(const Options &options) : options_(options) {
    g_terminal = this;
    session_ = options_.session;
    if (session_ == nullptr) {
        ownSession_ = std::make_unique<Session>();
        session_ = ownSession_.get();
    }
    session_->onFailure([this](const std::string &why) { checkFailed(why); });
    for (const auto &e : options_.script) events_.push_back(e);
    if (!options_.headless) {
        // newterm, unlike initscr, returns instead of exiting when the
        // terminal type is unknown, so the message can say what to do.
        if (newterm(nullptr, stdout, stdin) == nullptr) {
            const char *term = std::getenv("TERM");
            std::fprintf(stderr, "termsim: cannot use the terminal (TERM=%s); use --headless with --script or --demo\n",
                         term != nullptr ? term : "");
            std::_Exit(2);
        }
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        set_escdelay(25);
        curs_set(0);
        timeout(kPollWaitMs);
        curses_ = true;
        redraw();
    }
}

Terminal::~Terminal() {
    if (curses_) endwin();
    g_terminal = nullptr;
}

Terminal &Terminal::instance() { return *g_terminal; }

HostCallbacks Terminal::callbacks() const {
    HostCallbacks cb{};
    cb.getStringById = cbGetStringById;
    cb.isKeyPressed = cbIsKeyPressed;
    cb.popKey = cbPopKey;
    cb.clearScreen = cbClearScreen;
    cb.locatePosition = cbLocatePosition;
    cb.setTextMode = cbSetTextMode;
    cb.showTextAtPosition = cbShowTextAtPosition;
    cb.clearLines = cbClearLines;
    cb.reserved = nullptr;
    cb.displayText = cbDisplayText;
    return cb;
}

std::string Terminal::layout(const Line &l, int width) {
    std::string t = l.text;
    if (static_cast<int>(t.size()) >= width) return t;
    const int pad = width - static_cast<int>(t.size());
    if (l.align == 1) return std::string(static_cast<size_t>(pad / 2), ' ') + t + std::string(static_cast<size_t>(pad - pad / 2), ' ');
    if (l.align == 2) return std::string(static_cast<size_t>(pad), ' ') + t;
    return t + std::string(static_cast<size_t>(pad), ' ');
}

Screen Terminal::screen() const {
    Screen s;
    for (size_t i = 0; i < Screen::kLines && i < static_cast<size_t>(kLines); ++i) {
        std::string row = layout(lines_[i], kColumns);
        const auto end = row.find_last_not_of(' ');
        row.resize(end == std::string::npos ? 0 : end + 1);
        s.lines[i] = row;
        s.highlight[i] = lines_[i].highlight;
    }
    return s;
}

void Terminal::setExitStatus(int status) {
    exitStatus_ = status;
    session_->outcome(status);
}

void Terminal::takeEvent() {
    events_.pop_front();
    ++taken_;
}

void Terminal::takeMetChecks() {
    while (options_.scripted && !events_.empty() &&
           (events_.front().kind == EventKind::Expect || events_.front().kind == EventKind::ExpectPrint) &&
           session_->gate(events_.front(), taken_) == Session::Gate::Go)
        takeEvent();
}

void Terminal::checkFailed(const std::string &why) {
    std::fflush(stdout);
    if (curses_) endwin();
    std::fprintf(stderr, "termsim: %s\ntermsim: the screen:\n%s", why.c_str(), frameOf(screen()).c_str());
    std::fflush(stderr);
    std::_Exit(kExitExpectation);
}

void Terminal::cardEvent(EventKind kind) {
    session_->cardEvent(kind);
    if (cardHandler_) cardHandler_(kind);
}

void Terminal::flushFrame() {
    if (!dirty_) return;
    dirty_ = false;
    session_->screen(screen());
    takeMetChecks();
    if (curses_) {
        redraw();
        return;
    }
    int width = kColumns;
    for (const auto &l : lines_) width = std::max(width, static_cast<int>(l.text.size()));
    // Built in place: "+" + std::string(...) made GCC 12 at -O3 warn falsely (-Wrestrict).
    std::string rule(static_cast<size_t>(width + 4), '-');
    rule.front() = '+';
    rule.back() = '+';
    std::printf("%s\n", rule.c_str());
    for (const auto &l : lines_) {
        const std::string body = layout(l, width);
        if (l.highlight)
            std::printf("|>%s<|\n", body.c_str());
        else
            std::printf("| %s |\n", body.c_str());
    }
    std::printf("%s\n", rule.c_str());
    std::fflush(stdout);
}

void Terminal::redraw() {
    if (!curses_) return;
    erase();
    const int w = kColumns + 2;
    // Left column: title, LCD, key legend. The printer pane sits to the right
    // of the widest of them, and the status line takes the bottom row, so
    // none of them writes over another. On a narrow window the printer pane
    // moves below the legend.
    static const char *const kLegend[] = {
        "Keys: 0-9 digits  Enter=ENTER  Esc=CANCEL",
        "      Backspace=BACKSPACE  Delete=CLEAR  Tab=ALPHA",
        "      Up/Down  PgDn=PAGE",
        "Card: i=insert  t=tap  s=swipe  r=remove",
    };
    constexpr int kLegendWidth = 50;
    constexpr int kReceiptWidth = 32;
    auto put = [](int y, int x, const std::string &text, int maxWidth) {
        if (y < 0 || y >= LINES || x >= COLS || maxWidth <= 0) return;
        const int room = std::min(maxWidth, COLS - x);
        if (room <= 0) return;
        mvaddnstr(y, x, text.c_str(), room);
    };
    put(0, 0, "termsim - simulated payment terminal", kLegendWidth);
    mvaddch(1, 0, ACS_ULCORNER);
    for (int i = 0; i < w; ++i) addch(ACS_HLINE);
    addch(ACS_URCORNER);
    for (int i = 0; i < kLines; ++i) {
        mvaddch(2 + i, 0, ACS_VLINE);
        std::string body = layout(lines_[i], kColumns);
        if (static_cast<int>(body.size()) > kColumns) body.resize(kColumns);
        if (lines_[i].highlight) attron(A_REVERSE);
        mvprintw(2 + i, 2, "%s", body.c_str());
        if (lines_[i].highlight) attroff(A_REVERSE);
        mvaddch(2 + i, w + 1, ACS_VLINE);
    }
    mvaddch(2 + kLines, 0, ACS_LLCORNER);
    for (int i = 0; i < w; ++i) addch(ACS_HLINE);
    addch(ACS_LRCORNER);
    int y = 3 + kLines;
    for (const char *l : kLegend) put(y++, 0, l, kLegendWidth);
    const int statusRow = LINES - 1;
    put(statusRow, 0, status_, COLS);

    int px = kLegendWidth + 2, top = 0, bottom = statusRow - 1;  // rows of the pane, header included
    if (COLS < px + 20) {
        px = 0;
        top = y + 1;
    }
    put(top, px, "Printer", COLS);
    const int rows = bottom - top;  // receipt rows below the header
    if (rows > 0) {
        const size_t first =
            printed_.size() > static_cast<size_t>(rows) ? printed_.size() - static_cast<size_t>(rows) : 0;
        int py = top + 1;
        for (size_t i = first; i < printed_.size(); ++i) put(py++, px, printed_[i], std::max(kReceiptWidth, COLS - px));
    }
    refresh();
}

void Terminal::printLine(const std::string &line) {
    printed_.push_back(line);
    while (printed_.size() > kPrinterLines) printed_.pop_front();
    if (gathering_) {
        receipt_ += line + '\n';
    } else if (!options_.receiptsFile.empty() && !appendRecord(options_.receiptsFile, line + '\n', lineError_)) {
        lineLost_ = true;
    }
    if (curses_) {
        redraw();
    } else {
        flushFrame();
        std::printf("PRINTER| %s\n", line.c_str());
        std::fflush(stdout);
    }
    session_->printed(line);
    takeMetChecks();
}

void Terminal::beginReceipt() {
    gathering_ = true;
    receipt_.clear();
}

bool Terminal::endReceipt(std::string &error) {
    gathering_ = false;
    bool ok = true;
    if (lineLost_) {
        error = lineError_;
        ok = false;
    }
    if (!options_.receiptsFile.empty() && !receipt_.empty() && !appendRecord(options_.receiptsFile, receipt_, error))
        ok = false;
    std::fill(receipt_.begin(), receipt_.end(), '\0');
    receipt_.clear();
    lineLost_ = false;
    return ok;
}

void Terminal::status(const std::string &text) {
    status_ = text;
    if (curses_) {
        redraw();
    } else {
        std::printf("# %s\n", text.c_str());
        std::fflush(stdout);
    }
}

void Terminal::finish(int status) {
    flushFrame();
    status = session_->applicationEnded(status, events_);
    std::fflush(stdout);
    if (curses_) endwin();
    std::_Exit(status);
}

void Terminal::fail(int status, const std::string &why) {
    session_->aborted(status, why);
    std::fflush(stdout);
    if (curses_) endwin();
    std::fprintf(stderr, "termsim: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

void Terminal::handleKeyboard() {
    const int ch = getch();
    if (ch == ERR) return;
    if (ch == KEY_RESIZE) {
        redraw();
        return;
    }
    switch (ch) {
        case 'i': cardEvent(EventKind::Insert); return;
        case 't': cardEvent(EventKind::Tap); return;
        case 's': cardEvent(EventKind::Swipe); return;
        case 'r': cardEvent(EventKind::Remove); return;
        default: break;
    }
    const int key = mapCursesKey(ch);
    if (key != 0) keys_.push_back(key);
}

bool Terminal::pollKey() {
    flushFrame();
    if (!keys_.empty()) return true;
    if (options_.scripted) {
        while (!events_.empty()) {
            const Event e = events_.front();
            if (e.kind == EventKind::ExpectExit) {
                // Checked when the application ends, after the last round;
                // no event follows it, so the script ends here.
                if (round_ + 1 < options_.repeat) {
                    takeEvent();
                    continue;
                }
                break;
            }
            if (session_->gate(e, taken_) != Session::Gate::Go) return false;
            takeEvent();
            if (e.kind == EventKind::Expect || e.kind == EventKind::ExpectPrint) continue;
            if (e.kind == EventKind::Key) {
                keys_.push_back(e.value);
                return true;
            }
            if (e.kind == EventKind::Wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(e.value));
                return false;
            }
            if (!options_.headless) redraw();
            if (e.kind == EventKind::Term) {
                ::raise(SIGTERM);
                return false;
            }
            cardEvent(e.kind);
            return false;  // let the application look at the card first
        }
        // Another round of the script, or the end.
        if (events_.empty() && ++round_ < options_.repeat && !options_.script.empty()) {
            for (const auto &e : options_.script) events_.push_back(e);
            return false;
        }
        finish(exitStatus_);
    }
    if (curses_) {
        handleKeyboard();
        return !keys_.empty();
    }
    // Headless without a script: stdin keys are not read; wait a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollWaitMs));
    return false;
}

void Terminal::takeEvents() {
    if (!options_.scripted) return;
    while (!events_.empty()) {
        const Event e = events_.front();
        const bool card = e.kind == EventKind::Insert || e.kind == EventKind::Tap || e.kind == EventKind::Swipe ||
                          e.kind == EventKind::Remove;
        if (!card && e.kind != EventKind::Term) return;
        if (session_->gate(e, taken_) != Session::Gate::Go) return;
        takeEvent();
        if (e.kind == EventKind::Term) ::raise(SIGTERM);
        else cardEvent(e.kind);
    }
}

int Terminal::popKey() {
    if (keys_.empty() && !pollKey()) return 0;
    const int k = keys_.front();
    keys_.pop_front();
    session_->key(k);
    return k;
}

// ---------------------------------------------------------------- callbacks

const char *TERMSDK_CALL Terminal::cbGetStringById(int32_t id) {
    auto it = g_strings.find(id);
    if (it == g_strings.end()) return "";
    return it->second.c_str();
}
int32_t TERMSDK_CALL Terminal::cbIsKeyPressed(void) { return instance().pollKey() ? 1 : 0; }
int32_t TERMSDK_CALL Terminal::cbPopKey(void) { return instance().popKey(); }
int32_t TERMSDK_CALL Terminal::cbClearScreen(void) {
    Terminal &t = instance();
    for (auto &l : t.lines_) l = Line{};
    t.dirty_ = true;
    return 0;
}
int32_t TERMSDK_CALL Terminal::cbLocatePosition(int32_t, int32_t) { return 0; }
int32_t TERMSDK_CALL Terminal::cbSetTextMode(int32_t) { return 0; }
int32_t TERMSDK_CALL Terminal::cbShowTextAtPosition(const char *, int32_t, int32_t, int32_t) { return 0; }
int32_t TERMSDK_CALL Terminal::cbClearLines(int32_t first, int32_t last) {
    Terminal &t = instance();
    // Only the display's lines are visited, whatever range the caller names.
    const int32_t from = std::max<int32_t>(first, 0);
    const int32_t to = std::min<int32_t>(last, kLines - 1);
    for (int32_t i = from; i <= to; ++i) t.lines_[i] = Line{};
    t.dirty_ = true;
    return 0;
}
int32_t TERMSDK_CALL Terminal::cbDisplayText(const char *text, uint16_t line, int32_t align, uint8_t highlight) {
    Terminal &t = instance();
    if (line < kLines) {
        t.lines_[line] = Line{text != nullptr ? text : "", align, highlight != 0};
        t.dirty_ = true;
    }
    return 0;
}

}  // namespace termsim
