// The keypad input editors: InputText with its five line editors,
// InputNumber, and the echo editors InputEchoText and InputEchoTextEX.
//
// Every editor is a loop on the caller's thread: it polls the host's keypad
// without pausing while no key is waiting, acts on each key, draws through
// the caller's display function and pauses briefly, and watches timer
// slot 0 for the time-out of the whole entry.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/Bits.h"
#include "internal/Bytes.h"
#include "internal/HostBridge.h"
#include "internal/Log.h"
#include "internal/ProcessState.h"
#include "internal/WorkingBuffer.h"
#include "platform/Platform.h"
#include "termsdk.h"

namespace {

constexpr const char *kLogModule = "source\\Keyboard";

using namespace termsdk;

constexpr uint8_t kEditorTimer = 0;
constexpr int32_t kAlignCenter = ALIGN_CENTER;
constexpr int32_t kAlignRight = ALIGN_RIGHT;
constexpr int32_t kModeFlag = 1;
constexpr int32_t kNotHighlighted = 0;
constexpr uint32_t kKeyPauseMs = 100;
constexpr uint32_t kAmountPauseMs = 30;

// LetterGroups: the ten groups that KEY_ALPHA steps through, indexed by
// the digit's value; each begins with its digit. The line editors and the
// echo editors share it.
constexpr const char *LetterGroups[10] = {
    "0", "1.,", "2ABCabc", "3DEFdef", "4GHIghi", "5JKLjkl", "6MNOmno", "7PQRSpqrs", "8TUVtuv", "9WXYZwxyz",
};

// The amount's display buffer: 12 digits, the point and the terminator.
constexpr size_t kAmountDisplaySize = 14;

// The upper line of InputEchoTextEX: 16 characters and the terminator.
constexpr size_t kEchoLineChars = 16;

void *defaultAllocate(size_t size) { return std::malloc(size); }
void defaultRelease(void *p) { std::free(p); }
termsdk::keyboard::WorkingBufferAllocator g_allocator{defaultAllocate, defaultRelease};

bool isDigitKey(uint8_t k) { return k >= '0' && k <= '9'; }

// A working buffer of one call: zero-filled at allocation, wiped and
// released on every return.
class WorkingBuffer {
public:
    explicit WorkingBuffer(size_t size) : size_(size) {
        data_ = static_cast<char *>(g_allocator.allocate(size));
        if (data_ != nullptr) std::memset(data_, 0, size_);
    }
    ~WorkingBuffer() {
        if (data_ == nullptr) return;
        secureWipe(data_, size_);
        g_allocator.release(data_);
    }
    WorkingBuffer(const WorkingBuffer &) = delete;
    WorkingBuffer &operator=(const WorkingBuffer &) = delete;
    char *data() const { return data_; }

private:
    char *data_ = nullptr;
    size_t size_;
};

// The edited text in the caller's buffer of max + 1 bytes. The character
// after the text is always zero.
class EditText {
public:
    // Takes the buffer's text as it stands: up to the first zero within the
    // first max bytes; with no zero there, byte max ends the text.
    EditText(char *buffer, size_t max) : buf_(buffer), max_(max) {
        len_ = boundedStrlen(buf_, max_);
        buf_[len_] = '\0';
    }
    // Zeroes the first max + 1 bytes: an empty text.
    void reset() {
        std::memset(buf_, 0, max_ + 1);
        len_ = 0;
    }
    const char *text() const { return buf_; }
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool full() const { return len_ >= max_; }
    char last() const { return len_ != 0 ? buf_[len_ - 1] : '\0'; }
    bool append(char c) {
        if (full()) return false;
        buf_[len_++] = c;
        buf_[len_] = '\0';
        return true;
    }
    void replaceLast(char c) {
        if (len_ != 0) buf_[len_ - 1] = c;
    }
    bool removeLast() {
        if (len_ == 0) return false;
        buf_[--len_] = '\0';
        return true;
    }
    // The text's characters are set to zero.
    void clear() {
        std::memset(buf_, 0, len_);
        len_ = 0;
    }

private:
    char *buf_;
    size_t max_;
    size_t len_ = 0;
};

// The letter group of the digit key last taken, and the position in it.
struct LetterState {
    const char *group = nullptr;
    uint8_t position = 0;

    void take(uint8_t digit) {
        group = LetterGroups[digit - '0'];
        position = 0;
    }
    uint8_t groupLength() const { return static_cast<uint8_t>(std::strlen(group)); }
    // Line editors: write the character at the position, then advance.
    void writeThenAdvance(EditText &text) {
        if (group == nullptr || text.empty()) return;
        text.replaceLast(group[position]);
        position = static_cast<uint8_t>((position + 1u) % groupLength());
    }
    // Echo editors: advance, then write the character at the new position.
    void advanceThenWrite(EditText &text) {
        if (group == nullptr || text.empty()) return;
        position = static_cast<uint8_t>((position + 1u) % groupLength());
        text.replaceLast(group[position]);
    }
};

// The amount as drawn: the digits with two decimals, in a 14-byte buffer.
// A form longer than 13 characters keeps its first 13.
void formatAmount(const EditText &digits, char (&out)[kAmountDisplaySize]) {
    std::memset(out, 0, sizeof out);
    const size_t n = digits.size();
    const char *d = digits.text();
    if (n == 0) {
        std::snprintf(out, sizeof out, "0.00");
    } else if (n == 1) {
        std::snprintf(out, sizeof out, "0.0%s", d);
    } else if (n == 2) {
        std::snprintf(out, sizeof out, "0.%s", d);
    } else {
        std::snprintf(out, sizeof out, "%.*s.%s", static_cast<int>(n - 2), d, d + (n - 2));
    }
}

// ------------------------------------------------------------ line editors

enum class Letters { None, Any, AfterOne };

// What sets the five line editors apart; a kind names only what it does.
struct LineEditorKind {
    bool logKeyCode = false;       // "keyCode:%02X" after each key
    bool logAmountKey = false;     // inputAmount's "keyCode=%X" after each key
    bool logContent = false;       // "contentOut=%s" after each digit taken
    bool skipLeadingZero = false;  // "0" is ignored while the text is empty
    bool logBreak = false;         // inputPassword's "break" for other keys
    bool drawAmount = false;       // drawn as an amount with two decimals
    Letters letters = Letters::None;
    uint32_t pauseMs = kKeyPauseMs;  // the pause after each key; 0 none
};

constexpr LineEditorKind kStringEditor{.logKeyCode = true, .logContent = true, .letters = Letters::Any};
constexpr LineEditorKind kPasswordEditor{.logBreak = true};
constexpr LineEditorKind kNumberEditor{.logContent = true, .pauseMs = 0};
constexpr LineEditorKind kAmountEditor{
    .logAmountKey = true, .skipLeadingZero = true, .drawAmount = true, .pauseMs = kAmountPauseMs};
constexpr LineEditorKind kIpEditor{.letters = Letters::AfterOne};

struct LineEntry {
    DisplayStringFn displayFn;
    uint8_t minLen;
    int32_t cursorLine;
    int32_t timeOut;
};

// The loop the five editors share. `echo`, when given, is the password
// echo of max + 1 bytes: it is drawn instead of the text and always holds
// as many stars as the text holds characters.
int32_t runLineEditor(const LineEditorKind &kind, const LineEntry &entry, EditText &text, EditText *echo) {
    LetterState letters;
    if (entry.timeOut > 0) Zel_TimerStart(kEditorTimer, secondsToMs(entry.timeOut));
    for (;;) {
        if (entry.timeOut > 0 && Zel_TimerTimeOut(kEditorTimer) != 0) return TERMSDK_E_INPUT_TIMEOUT;
        if (host::isKeyPressed() == 0) continue;

        const uint8_t key = low8(host::popKey());
        if (kind.logKeyCode) logInfo("keyCode:%02X\r\n", static_cast<unsigned>(key));
        if (kind.logAmountKey) TLOG_IN("inputAmount", __LINE__, "keyCode=%X\r\n", static_cast<unsigned>(key));

        if (key == KEY_ENTER) {
            if (text.size() >= entry.minLen) return TERMSDK_OK;
        } else if (isDigitKey(key)) {
            const bool ignored = kind.skipLeadingZero && key == '0' && text.empty();
            if (!ignored && text.append(static_cast<char>(key))) {
                if (echo != nullptr) echo->append('*');
                if (kind.logContent) logInfo("contentOut=%s\r\n", text.text());
                if (kind.letters != Letters::None) letters.take(key);
            }
        } else if (key == KEY_CLEAR) {
            text.clear();
            if (echo != nullptr) echo->clear();
        } else if (key == KEY_BACKSPACE) {
            text.removeLast();
            if (echo != nullptr) echo->removeLast();
        } else if (key == KEY_ALPHA && kind.letters != Letters::None) {
            if (kind.letters == Letters::Any || text.last() == '1') letters.writeThenAdvance(text);
        } else if (key == KEY_CANCEL) {
            if (kind.logAmountKey) TLOG_IN("inputAmount", __LINE__, "user cancel input!!!\r\n");
            return TERMSDK_E_INPUT_CANCEL;
        } else if (kind.logBreak) {
            TLOG_IN("inputPassword", __LINE__, "break\r\n");
        }

        if (echo != nullptr) {
            entry.displayFn(echo->text(), entry.cursorLine, kAlignRight, kModeFlag, kNotHighlighted);
        } else if (kind.drawAmount) {
            char shown[kAmountDisplaySize];
            formatAmount(text, shown);
            entry.displayFn(shown, entry.cursorLine, kAlignRight, kModeFlag, kNotHighlighted);
        } else {
            entry.displayFn(text.text(), entry.cursorLine, kAlignRight, kModeFlag, kNotHighlighted);
        }
        if (kind.pauseMs != 0) platform::sleepMs(kind.pauseMs);
    }
}

int32_t inputString(const LineEntry &entry, char *contentOut, uint8_t maxLen) {
    EditText text(contentOut, maxLen);
    text.reset();
    return runLineEditor(kStringEditor, entry, text, nullptr);
}

int32_t inputPassword(const LineEntry &entry, char *contentOut, uint8_t maxLen) {
    WorkingBuffer echoBuffer(static_cast<size_t>(maxLen) + 1);
    if (echoBuffer.data() == nullptr) return TERMSDK_E_INPUT_NO_MEMORY;
    EditText text(contentOut, maxLen);
    EditText echo(echoBuffer.data(), maxLen);
    // Digits already in the buffer are shown as stars like typed ones.
    for (size_t i = 0; i < text.size(); ++i) echo.append('*');
    return runLineEditor(kPasswordEditor, entry, text, &echo);
}

int32_t inputNumber(const LineEntry &entry, char *contentOut, uint8_t maxLen) {
    logInfo(" in inputNumber \r\n");
    EditText text(contentOut, maxLen);
    text.reset();
    return runLineEditor(kNumberEditor, entry, text, nullptr);
}

int32_t inputAmount(const LineEntry &entry, char *contentOut, uint8_t maxLen) {
    EditText text(contentOut, maxLen);
    return runLineEditor(kAmountEditor, entry, text, nullptr);
}

int32_t inputIpAddress(const LineEntry &entry, char *contentOut, uint8_t maxLen) {
    EditText text(contentOut, maxLen);
    return runLineEditor(kIpEditor, entry, text, nullptr);
}

// ------------------------------------------------------------ echo editors

// The decimal value of a digit text, saturated at INT32_MAX.
int32_t digitsValue(const char *digits) {
    int64_t value = 0;
    for (const char *p = digits; *p != '\0'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

struct EchoLayout {
    const char *name;  // the exported name, for the log lines
    bool twoLines;     // InputEchoTextEX
};

int32_t runEchoEditor(const EchoLayout &layout, DisplayStringFn displayFn, char *contentOut, uint8_t minLen,
                      uint8_t maxLen, int32_t cursorLine, int32_t timeOut) {
    EditText text(contentOut, maxLen);
    LetterState letters;
    char upperLine[kEchoLineChars + 1];
    std::memset(upperLine, 0, sizeof upperLine);

    const uint32_t durationMs = secondsToMs(timeOut);
    if (timeOut > 0) {
        TLOG_IN(layout.name, __LINE__, "start timer with timeOut:%d s\r\n\r\n", timeOut);
        Zel_TimerStart(kEditorTimer, durationMs);
    }
    displayFn(text.text(), cursorLine, kAlignCenter, kModeFlag, kNotHighlighted);

    for (;;) {
        if (timeOut > 0 && Zel_TimerTimeOut(kEditorTimer) != 0) {
            TLOG_IN(layout.name, __LINE__, "timeout:%d;input time out!!!\r\n\r\n", static_cast<int>(durationMs));
            return TERMSDK_E_INPUT_TIMEOUT;
        }
        if (host::isKeyPressed() == 0) continue;

        const uint8_t key = low8(host::popKey());
        TLOG_IN(layout.name, __LINE__, "keycode=%02X\r\n\r\n", static_cast<unsigned>(key));
        if (key == KEY_ENTER) {
            if (text.size() >= minLen) {
                TLOG_IN(layout.name, __LINE__, "%s\r\n\r\n", "user confirm input");
                return TERMSDK_OK;
            }
        } else if (isDigitKey(key)) {
            TLOG_IN(layout.name, __LINE__, "receive key event contentLen:%d\r\n\r\n", static_cast<int>(text.size()));
            if (text.append(static_cast<char>(key))) letters.take(key);
        } else if (key == KEY_ALPHA) {
            letters.advanceThenWrite(text);
        } else if (key == KEY_BACKSPACE) {
            text.removeLast();
        } else if (key == KEY_CLEAR) {
            text.clear();
        } else if (key == KEY_CANCEL) {
            TLOG_IN(layout.name, __LINE__, "%s\r\n\r\n", "user cancel");
            return TERMSDK_E_INPUT_CANCEL;
        }

        if (!layout.twoLines || text.size() <= kEchoLineChars) {
            const int32_t align = layout.twoLines ? kAlignRight : kAlignCenter;
            displayFn(text.text(), cursorLine, align, kModeFlag, kNotHighlighted);
        } else {
            // The line above shows the first 16 characters as they were the
            // first time the text outgrew one line; there is none above 0.
            if (cursorLine > 0 && upperLine[0] == '\0') {
                std::memcpy(upperLine, text.text(), kEchoLineChars);
                displayFn(upperLine, cursorLine - 1, kAlignRight, kModeFlag, kNotHighlighted);
            }
            displayFn(text.text() + kEchoLineChars, cursorLine, kAlignRight, kModeFlag, kNotHighlighted);
        }
        platform::sleepMs(kKeyPauseMs);
    }
}

}  // namespace

namespace termsdk::keyboard {
void setWorkingBufferAllocator(const WorkingBufferAllocator *allocator) {
    const bool complete = allocator != nullptr && allocator->allocate != nullptr && allocator->release != nullptr;
    g_allocator = complete ? *allocator : WorkingBufferAllocator{defaultAllocate, defaultRelease};
}
void resetState() { setWorkingBufferAllocator(nullptr); }
}  // namespace termsdk::keyboard

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL InputText(DisplayStringFn displayFn, char *contentOut, int32_t inputType,
                                           int32_t minLen, int32_t maxLen, int32_t cursorLine, int32_t timeOut) {
    if (displayFn == nullptr || contentOut == nullptr) return TERMSDK_E_INPUT_PARAM;
    logInfo("inputType:%02x,cursorLine:%d\r\n", static_cast<unsigned>(inputType), cursorLine);

    using Editor = int32_t (*)(const LineEntry &, char *, uint8_t);
    struct Kind {
        const char *word;
        Editor editor;
    };
    static constexpr Kind kKinds[] = {
        {"TEXT\r\n", inputString},   {"PASSWORD\r\n", inputPassword}, {"numberic\r\n", inputNumber},
        {"AMOUNT\r\n", inputAmount}, {"IP\r\n", inputIpAddress},
    };
    if (inputType < 0 || inputType >= static_cast<int32_t>(sizeof kKinds / sizeof kKinds[0]))
        return TERMSDK_E_INPUT_PARAM;
    const Kind &kind = kKinds[inputType];
    logInfo("%s", kind.word);

    if (!host::hasKeypad()) return TERMSDK_E_INPUT_CANCEL;
    const LineEntry entry{displayFn, low8(minLen), cursorLine, timeOut};
    return kind.editor(entry, contentOut, low8(maxLen));
}

TERMSDK_API int32_t TERMSDK_CALL InputNumber(DisplayStringFn displayFn, int32_t *valueOut, int32_t minLen,
                                             int32_t maxLen, int32_t cursorLine, int32_t timeOut) {
    if (displayFn == nullptr || valueOut == nullptr) return TERMSDK_E_INPUT_PARAM;
    if (!host::hasKeypad()) return TERMSDK_E_INPUT_CANCEL;

    const uint8_t max = low8(maxLen);
    const uint8_t min = low8(minLen);
    WorkingBuffer digitsBuffer(static_cast<size_t>(max) + 1);
    if (digitsBuffer.data() == nullptr) return TERMSDK_E_INPUT_NO_MEMORY;
    EditText digits(digitsBuffer.data(), max);

    if (timeOut > 0) Zel_TimerStart(kEditorTimer, secondsToMs(timeOut));
    for (;;) {
        // Drawn on every pass, also while no key is waiting.
        displayFn(digits.text(), cursorLine, kAlignRight, kModeFlag, kNotHighlighted);
        if (timeOut > 0 && Zel_TimerTimeOut(kEditorTimer) != 0) return TERMSDK_E_INPUT_TIMEOUT;
        if (host::isKeyPressed() == 0) continue;

        const uint8_t key = low8(host::popKey());
        if (key == KEY_ENTER) {
            if (digits.size() >= min) {
                *valueOut = digitsValue(digits.text());
                return TERMSDK_OK;
            }
        } else if (isDigitKey(key)) {
            digits.append(static_cast<char>(key));
        } else if (key == KEY_CLEAR) {
            digits.clear();
        } else if (key == KEY_BACKSPACE) {
            digits.removeLast();
        } else if (key == KEY_CANCEL) {
            return TERMSDK_E_INPUT_CANCEL;
        }
        displayFn(digits.text(), cursorLine, kAlignRight, kModeFlag, kNotHighlighted);
        platform::sleepMs(kKeyPauseMs);
    }
}

TERMSDK_API int32_t TERMSDK_CALL InputEchoText(DisplayStringFn displayFn, char *contentOut, int32_t minLen,
                                               int32_t maxLen, int32_t cursorLine, int32_t timeOut) {
    if (displayFn == nullptr || contentOut == nullptr) return TERMSDK_E_INPUT_PARAM;
    if (!host::hasKeypad()) return TERMSDK_E_INPUT_CANCEL;
    static constexpr EchoLayout kLayout{"InputEchoText", false};
    return runEchoEditor(kLayout, displayFn, contentOut, low8(minLen), low8(maxLen), cursorLine, timeOut);
}

TERMSDK_API int32_t TERMSDK_CALL InputEchoTextEX(DisplayStringFn displayFn, char *contentOut, int32_t minLen,
                                                 int32_t maxLen, int32_t cursorLine, int32_t timeOut) {
    if (displayFn == nullptr || contentOut == nullptr) return TERMSDK_E_INPUT_PARAM;
    if (!host::hasKeypad()) return TERMSDK_E_INPUT_CANCEL;
    static constexpr EchoLayout kLayout{"InputEchoTextEX", true};
    return runEchoEditor(kLayout, displayFn, contentOut, low8(minLen), low8(maxLen), cursorLine, timeOut);
}

}  // extern "C"
