// The console views of the terminal model: the ncurses screen of an
// interactive run (it also reads the keyboard), and the text frames of a
// headless one on stdout.
#pragma once

#include <memory>

#include "Terminal.h"

namespace termsim {

// The ncurses screen: the LCD, the key legend, the printer pane and the
// status line, drawn again at each change. Null, with the reason on stderr,
// when the terminal type cannot be used.
std::unique_ptr<TerminalListener> makeCursesView(Terminal &terminal);

// Headless: every settled screen as a text frame, every receipt line as
// "PRINTER| LINE", every status as "# TEXT", on stdout.
std::unique_ptr<TerminalListener> makeHeadlessView();

}  // namespace termsim
