// The browser front: termsim's own web server on 127.0.0.1, one page that
// draws the terminal and takes its keys and card events. A view of the
// terminal model like the console; any number of pages may watch, and
// their input reaches the terminal in arrival order.
//
// It runs on a thread of its own (one Asio io_context). The terminal's
// changes are posted to it as ready messages; the page's input goes back
// through Terminal::submit. What a page first gets (the hello) is the
// server's copy of the terminal's state, so a reload shows the terminal as
// it stands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Terminal.h"

namespace termsim {

class WebFront : public TerminalListener {
public:
    struct Options {
        std::uint16_t port = 0;             // 0: any free port
        std::string token;                  // the run's token
        std::string webDir;                 // index.html, app.js, style.css
        std::vector<std::string> profiles;  // the card profiles the page offers
        std::string card;                   // the profile in the readers at start
        // Loads a profile chosen on the page (on the terminal's thread);
        // false with the reason.
        std::function<bool(const std::string &name, std::string &error)> chooseProfile;
    };

    WebFront(Terminal &terminal, Options options);
    ~WebFront() override;
    WebFront(const WebFront &) = delete;
    WebFront &operator=(const WebFront &) = delete;

    // Reads the page's files and listens on 127.0.0.1; false with the
    // reason.
    bool start(std::string &error);
    std::uint16_t port() const;
    // The address to open: http://127.0.0.1:PORT/?token=TOKEN
    std::string url() const;

    void screenSettled(const LcdLine (&lines)[kLcdLines], int textMode) override;
    void printed(const std::string &line) override;
    void statusChanged(const std::string &text) override;
    void cardEvent(EventKind kind) override;
    // Tells every page that termsim ends, waiting a moment for the word to
    // leave.
    void ending(int status) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace termsim
