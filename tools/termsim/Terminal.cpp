#include "Terminal.h"

#include "ExitStatus.h"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "Views.h"
#include "Records.h"

namespace termsim {

namespace {
Terminal *g_terminal = nullptr;
std::map<int32_t, std::string> g_strings;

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
    if (options_.headless) {
        console_ = makeHeadlessView();
    } else {
#ifdef TERMSIM_HAVE_CURSES
        console_ = makeCursesView(*this);
#endif
        if (!console_) std::_Exit(2);
    }
    listeners_.push_back(console_.get());
}

Terminal::~Terminal() {
    setKeyboard(nullptr);
    console_.reset();
    g_terminal = nullptr;
}

Terminal &Terminal::instance() { return *g_terminal; }

void Terminal::addListener(TerminalListener &listener) { listeners_.push_back(&listener); }

void Terminal::removeListener(TerminalListener &listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

template <class F>
void Terminal::notify(F &&f) {
    // A copy: a view may remove itself while it is told.
    const std::vector<TerminalListener *> now = listeners_;
    for (TerminalListener *l : now) f(*l);
}

void Terminal::submit(const Event &event) {
    if (event.kind == EventKind::Wait) return;
    submitTask([this, event] { apply(event); });
}

void Terminal::submitTask(std::function<void()> task) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        input_.push_back(std::move(task));
        wake = inputWake_;
    }
    inputReady_.notify_one();
    if (wake) wake();
}

void Terminal::onInput(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(inputMutex_);
    inputWake_ = std::move(wake);
}

bool Terminal::runSubmitted(int waitMs) {
    std::deque<std::function<void()>> now;
    {
        std::unique_lock<std::mutex> lock(inputMutex_);
        if (input_.empty() && waitMs > 0)
            inputReady_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !input_.empty(); });
        now.swap(input_);
    }
    for (auto &task : now) task();
    return !now.empty();
}

void Terminal::apply(const Event &e) {
    if (e.kind == EventKind::Key) {
        keys_.push_back(e.value);
        notify([&](TerminalListener &l) { l.keyQueued(e.value); });
        return;
    }
    if (e.kind == EventKind::Insert || e.kind == EventKind::Tap || e.kind == EventKind::Swipe ||
        e.kind == EventKind::Remove)
        cardEvent(e.kind);
}

void Terminal::cardEvent(EventKind kind) {
    notify([&](TerminalListener &l) { l.cardEvent(kind); });
    session_->cardEvent(kind);
    if (cardHandler_) cardHandler_(kind);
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
    notify([&](TerminalListener &l) { l.ending(kExitExpectation); });
    std::fprintf(stderr, "termsim: %s\ntermsim: the screen:\n%s", why.c_str(), frameOf(screen()).c_str());
    std::fflush(stderr);
    std::_Exit(kExitExpectation);
}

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
    if (l.align == 1)
        return std::string(static_cast<size_t>(pad / 2), ' ') + t +
               std::string(static_cast<size_t>(pad - pad / 2), ' ');
    if (l.align == 2) return std::string(static_cast<size_t>(pad), ' ') + t;
    return t + std::string(static_cast<size_t>(pad), ' ');
}

void Terminal::flushFrame() {
    if (!dirty_) return;
    dirty_ = false;
    notify([&](TerminalListener &l) { l.screenSettled(lines_, textMode_); });
    session_->screen(screen());
    takeMetChecks();
}

void Terminal::printLine(const std::string &line) {
    printed_.push_back(line);
    while (printed_.size() > kPrinterLines) printed_.pop_front();
    if (gathering_) {
        receipt_ += line + '\n';
    } else if (!options_.receiptsFile.empty() && !appendRecord(options_.receiptsFile, line + '\n', lineError_)) {
        lineLost_ = true;
    }
    flushFrame();
    notify([&](TerminalListener &l) { l.printed(line); });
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
    notify([&](TerminalListener &l) { l.statusChanged(text); });
}

void Terminal::finish(int status) {
    flushFrame();
    status = session_->applicationEnded(status, events_);
    notify([&](TerminalListener &l) { l.ending(status); });
    std::fflush(stdout);
    std::_Exit(status);
}

void Terminal::fail(int status, const std::string &why) {
    session_->aborted(status, why);
    std::fflush(stdout);
    notify([&](TerminalListener &l) { l.ending(status); });
    std::fprintf(stderr, "termsim: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

bool Terminal::pollKey() {
    flushFrame();
    if (!keys_.empty()) return true;
    // Input of the views (the browser's keypad and card panel) comes first,
    // in the order it arrived.
    if (runSubmitted(0) && !keys_.empty()) return true;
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
            if (e.kind == EventKind::Wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(e.value));
                return false;
            }
            if (e.kind == EventKind::Term) {
                ::raise(SIGTERM);
                return false;
            }
            apply(e);
            // After a key the application reads it; after anything else it
            // looks at the card first.
            return e.kind == EventKind::Key;
        }
        // Another round of the script, or the end.
        if (events_.empty() && ++round_ < options_.repeat && !options_.script.empty()) {
            for (const auto &e : options_.script) events_.push_back(e);
            return false;
        }
        if (scriptEndHandler_) {
            scriptEndHandler_();
            return false;
        }
        finish(exitStatus_);
    }
    if (keyboard_) {
        keyboard_(kPollWaitMs);
        runSubmitted(0);
    } else {
        // Headless: no keyboard; the poll waits a little for a view's input.
        runSubmitted(kPollWaitMs);
    }
    return !keys_.empty();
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
int32_t TERMSDK_CALL Terminal::cbSetTextMode(int32_t mode) {
    Terminal &t = instance();
    if (t.textMode_ != mode) t.dirty_ = true;
    t.textMode_ = mode;
    return 0;
}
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
