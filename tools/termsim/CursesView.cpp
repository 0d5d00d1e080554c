// The library's header first: curses.h then keeps its KEY_ names out of
// the way of the keypad's.
#include "Views.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace termsim {

namespace {

// Interactive key map: terminal keys to keypad codes.
int mapCursesKey(int ch) {
    if (ch >= '0' && ch <= '9') return ch;
    switch (ch) {
        case '\n':
        case '\r':
        case KEY_ENTER: return 0x0D;  // KEY_ENTER of the keypad
        case 27: return 0xB6;         // Esc = KEY_CANCEL
        case KEY_BACKSPACE:
        case 127:
        case 8: return 0xB2;          // KEY_BACKSPACE
        case KEY_DC: return 0xB1;     // Delete = KEY_CLEAR
        case '\t': return 0xB3;       // Tab = KEY_ALPHA
        case KEY_NPAGE: return 0xB4;  // PgDn = KEY_PAGE
        case KEY_UP: return 0xB7;
        case KEY_DOWN: return 0xB8;
        default: return 0;
    }
}

class CursesView : public TerminalListener {
public:
    explicit CursesView(Terminal &t) : terminal_(t) {}
    ~CursesView() override { close(); }

    bool open() {
        // newterm, unlike initscr, returns instead of exiting when the
        // terminal type is unknown, so the message can say what to do.
        if (newterm(nullptr, stdout, stdin) == nullptr) {
            const char *term = std::getenv("TERM");
            std::fprintf(stderr, "termsim: cannot use the terminal (TERM=%s); use --headless with --script or --demo\n",
                         term != nullptr ? term : "");
            return false;
        }
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        set_escdelay(25);
        curs_set(0);
        open_ = true;
        redraw();
        return true;
    }

    void screenSettled(const LcdLine (&)[kLcdLines], int) override { redraw(); }
    void printed(const std::string &) override { redraw(); }
    void statusChanged(const std::string &) override { redraw(); }
    void ending(int) override { close(); }

    // One keyboard read, waiting at most waitMs.
    void readKeyboard(int waitMs) {
        if (!open_) return;
        timeout(waitMs);
        const int ch = getch();
        if (ch == ERR) return;
        if (ch == KEY_RESIZE) {
            redraw();
            return;
        }
        switch (ch) {
            case 'i': terminal_.submit(Event{EventKind::Insert, 0, {}}); return;
            case 't': terminal_.submit(Event{EventKind::Tap, 0, {}}); return;
            case 's': terminal_.submit(Event{EventKind::Swipe, 0, {}}); return;
            case 'r': terminal_.submit(Event{EventKind::Remove, 0, {}}); return;
            default: break;
        }
        const int key = mapCursesKey(ch);
        if (key != 0) terminal_.submit(Event{EventKind::Key, key, {}});
    }

private:
    void close() {
        if (open_) endwin();
        open_ = false;
    }

    void redraw() {
        if (!open_) return;
        erase();
        constexpr int kLines = Terminal::kLines, kColumns = Terminal::kColumns;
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
        const auto &lines = terminal_.lines();
        put(0, 0, "termsim - simulated payment terminal", kLegendWidth);
        mvaddch(1, 0, ACS_ULCORNER);
        for (int i = 0; i < w; ++i) addch(ACS_HLINE);
        addch(ACS_URCORNER);
        for (int i = 0; i < kLines; ++i) {
            mvaddch(2 + i, 0, ACS_VLINE);
            std::string body = Terminal::layout(lines[i], kColumns);
            if (static_cast<int>(body.size()) > kColumns) body.resize(kColumns);
            if (lines[i].highlight) attron(A_REVERSE);
            mvprintw(2 + i, 2, "%s", body.c_str());
            if (lines[i].highlight) attroff(A_REVERSE);
            mvaddch(2 + i, w + 1, ACS_VLINE);
        }
        mvaddch(2 + kLines, 0, ACS_LLCORNER);
        for (int i = 0; i < w; ++i) addch(ACS_HLINE);
        addch(ACS_LRCORNER);
        int y = 3 + kLines;
        for (const char *l : kLegend) put(y++, 0, l, kLegendWidth);
        const int statusRow = LINES - 1;
        put(statusRow, 0, terminal_.statusText(), COLS);

        int px = kLegendWidth + 2, top = 0, bottom = statusRow - 1;  // rows of the pane, header included
        if (COLS < px + 20) {
            px = 0;
            top = y + 1;
        }
        put(top, px, "Printer", COLS);
        const auto &printed = terminal_.printedLines();
        const int rows = bottom - top;  // receipt rows below the header
        if (rows > 0) {
            const size_t first = printed.size() > static_cast<size_t>(rows) ? printed.size() - static_cast<size_t>(rows)
                                                                            : 0;
            int py = top + 1;
            for (size_t i = first; i < printed.size(); ++i)
                put(py++, px, printed[i], std::max(kReceiptWidth, COLS - px));
        }
        refresh();
    }

    Terminal &terminal_;
    bool open_ = false;
};

}  // namespace

std::unique_ptr<TerminalListener> makeCursesView(Terminal &terminal) {
    auto view = std::make_unique<CursesView>(terminal);
    if (!view->open()) return nullptr;
    CursesView *raw = view.get();
    terminal.setKeyboard([raw](int waitMs) { raw->readKeyboard(waitMs); });
    return view;
}

}  // namespace termsim
