// Receipt layout: each item becomes one line of a fixed number of letters,
// handed to the application's print function. The library drives no
// printer; the printer calls are stubs.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "internal/Bits.h"
#include "internal/Log.h"
#include "internal/ProcessState.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogModule = "source\\receiptTemplate";

// The records cross the boundary: their layout is the application's too.
constexpr size_t kPtr = sizeof(void *);
static_assert(offsetof(ReceiptItem, leftText) == 0);
static_assert(offsetof(ReceiptItem, rightText) == kPtr);
static_assert(offsetof(ReceiptItem, leftOffset) == 2 * kPtr);
static_assert(offsetof(ReceiptItem, leftAlign) == 2 * kPtr + 4);
static_assert(offsetof(ReceiptItem, rightAlign) == 2 * kPtr + 8);
static_assert(offsetof(ReceiptItem, rightGap) == 2 * kPtr + 12);
static_assert(offsetof(ReceiptItem, rightMargin) == 2 * kPtr + 16);
static_assert(offsetof(ReceiptItem, printAttr) == 2 * kPtr + 20);
static_assert(sizeof(ReceiptItem) == (2 * kPtr + 21 + alignof(void *) - 1) / alignof(void *) * alignof(void *));
static_assert(offsetof(ReceiptTemplate, itemTable) == 0);
static_assert(offsetof(ReceiptTemplate, itemsLeft) == kPtr);
static_assert(sizeof(ReceiptTemplate) == 2 * kPtr);

// The line buffer; its last byte always stays the terminating zero, so at
// most 49 columns are laid out.
constexpr size_t kLineSize = 50;
constexpr int64_t kMaxColumns = static_cast<int64_t>(kLineSize) - 1;

constexpr uint16_t kLettersPerLineAtLoad = 32;
uint16_t g_lettersPerLine = kLettersPerLineAtLoad;

enum Placement : int32_t { kAtOffset = 0, kCentred = 1, kRightAligned = 2 };

// Copies the text's letters into the line from `column` on. A negative
// column starts at column 0; letters that would reach the last byte are cut.
void placeText(char (&line)[kLineSize], int64_t column, const char *text, int64_t length) {
    column = std::max<int64_t>(column, 0);
    if (column >= kMaxColumns || length <= 0) return;
    const int64_t n = std::min(length, kMaxColumns - column);
    std::memcpy(line + column, text, static_cast<size_t>(n));
}

// Positions are computed in 64 bits: offsets, gaps and margins are the
// caller's 32-bit values and their sums must not overflow.
int32_t printReceiptItem(const ReceiptItem &item, ReceiptPrintFn print) {
    if (print == nullptr) return TERMSDK_E_RECEIPT;
    const int64_t letters = std::min<int64_t>(g_lettersPerLine, kMaxColumns);
    const int64_t offset = item.leftOffset;
    const int64_t gap = item.rightGap;
    const int64_t margin = item.rightMargin;

    char line[kLineSize];
    std::memset(line, 0, sizeof line);
    std::memset(line, ' ', static_cast<size_t>(letters));

    int64_t p = offset;
    int64_t n = 0;
    if (item.leftText != nullptr) {
        n = static_cast<int64_t>(std::strlen(item.leftText));
        if (item.leftAlign == kCentred && n < letters) {
            p = offset + (letters - offset - n) / 2;
        } else if (item.leftAlign == kRightAligned && n < letters) {
            p = letters - margin - n;
        }
        placeText(line, p, item.leftText, n);
    }

    if (item.rightText != nullptr) {
        const int64_t m = static_cast<int64_t>(std::strlen(item.rightText));
        int64_t q;
        switch (item.rightAlign) {
            case kAtOffset: q = offset + gap; break;
            case kCentred: q = m < letters - p ? (letters - p - m) / 2 : p; break;
            case kRightAligned: q = letters - margin - m; break;
            default:
                // Behind the left text; without one, n is 0 and it sits at gap + 2.
                q = n + 2 + gap;
                break;
        }
        placeText(line, q, item.rightText, m);
    }

    TLOG_AT(103, "prn buf:%s\r\n\r\n", line);
    return print(static_cast<int32_t>(item.printAttr), 0, 20, line);
}

}  // namespace

namespace termsdk::receipt {
void resetState() { g_lettersPerLine = kLettersPerLineAtLoad; }
}  // namespace termsdk::receipt

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL printReceiptTemplate(ReceiptTemplate *receipt, ReceiptPrintFn print) {
    if (receipt == nullptr) return TERMSDK_E_RECEIPT;
    if (receipt->itemsLeft == 0) return 0;
    if (receipt->itemTable == nullptr) return TERMSDK_E_RECEIPT;
    const ReceiptItem *item = receipt->itemTable;
    do {
        --receipt->itemsLeft;
        const int32_t result = printReceiptItem(*item, print);
        if (result != 1) {
            TLOG_AT(123, "printReceiptItem failed        [%d]\r\n\r\n", result);
            return result;
        }
        ++item;
    } while (receipt->itemsLeft != 0);
    return 1;
}

TERMSDK_API int32_t TERMSDK_CALL setLettersPerLine(int32_t lettersPerLine) {
    g_lettersPerLine = termsdk::low16(lettersPerLine);
    return lettersPerLine;
}

TERMSDK_API uint16_t TERMSDK_CALL getLettersPerLine(void) { return g_lettersPerLine; }

TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterLoadBuffer(const uint8_t *data, int32_t length) {
    (void)data;
    (void)length;
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterPowerup(int32_t on) {
    (void)on;
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterPrintBuffer(int32_t mode) {
    (void)mode;
    return 0;
}

}  // extern "C"
