// The display dialogs: the selectable menu, the paged numbered lists and
// the message box. They draw only through the host's callback table and
// block the caller while they poll it for keys.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/Bits.h"
#include "internal/Bytes.h"
#include "internal/HostBridge.h"
#include "internal/Log.h"
#include "platform/Platform.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogModule = "source\\Display";
}  // namespace

// The application builds these records itself, so their layout is ABI.
static_assert(sizeof(MenuItem) == 20, "MenuItem is 20 bytes");
static_assert(offsetof(MenuItem, stringId) == 0);
static_assert(offsetof(MenuItem, line) == 4);
static_assert(offsetof(MenuItem, align) == 8);
static_assert(offsetof(MenuItem, extra) == 12);
static_assert(offsetof(MenuItem, highlight) == 16);
static_assert(offsetof(MenuRecord, hasTitle) == 0);
static_assert(offsetof(MenuRecord, items) == sizeof(void *));
static_assert(offsetof(MenuRecord, itemCount) == 2 * sizeof(void *));
static_assert(offsetof(MenuRecord, timeoutSec) == 2 * sizeof(void *) + 4);
static_assert(sizeof(MenuRecord) == (sizeof(void *) == 4 ? 16 : 24));

using namespace termsdk;

namespace {

constexpr uint8_t kMenuTimer = 0;
constexpr uint8_t kMessageBoxTimer = 8;
constexpr uint32_t kMessageBoxPollMs = 100;

// Every menu item is drawn from a line buffer of this size, terminator
// included.
constexpr size_t kMenuLineSize = 20;
constexpr size_t kMenuTextMax = kMenuLineSize - 1;

// Rows of the paged lists, and the texts of DispMultiPageStr's slots.
constexpr size_t kRowSize = 50;
constexpr size_t kSlotSize = 50;

bool isDigitPick(uint8_t k) { return k >= '1' && k <= '9'; }

// ------------------------------------------------------------------ menu

// Clears the screen and draws every item; right-aligned items are padded
// to the longest right-aligned text.
void drawMenu(const MenuRecord &menu) {
    host::clearScreen();
    size_t width = 0;
    for (int32_t i = 0; i < menu.itemCount; ++i) {
        const MenuItem &item = menu.items[i];
        if (item.align != ALIGN_RIGHT) continue;
        const size_t n = boundedStrlen(host::getStringById(item.stringId), kMenuTextMax);
        if (n > width) width = n;
    }
    for (int32_t i = 0; i < menu.itemCount; ++i) {
        const MenuItem &item = menu.items[i];
        char line[kMenuLineSize];
        std::memset(line, 0, sizeof line);
        size_t n = copyBounded(line, sizeof line, host::getStringById(item.stringId));
        if (item.align == ALIGN_RIGHT) {
            while (n < width) line[n++] = ' ';
        }
        host::displayText(line, item.line, item.align, low8(item.highlight));
    }
    if (menu.timeoutSec != 0) Zel_TimerStart(kMenuTimer, secondsToMs(menu.timeoutSec));
}

// Moves the highlight from `from` to `to`.
void moveHighlight(MenuItem *items, int32_t from, int32_t to) {
    items[from].highlight = 0;
    items[to].highlight = 1;
}

int32_t runMenu(MenuRecord &menu) {
    const int32_t first = menu.hasTitle == 1 ? 1 : 0;
    const int32_t last = menu.itemCount - 1;
    const int32_t entries = menu.itemCount - first;
    int32_t current = first;
    menu.items[current].highlight = 1;
    drawMenu(menu);
    for (;;) {
        if (menu.timeoutSec != 0 && Zel_TimerTimeOut(kMenuTimer) != 0) return TERMSDK_MENU_TIMEOUT;
        if (host::isKeyPressed() == 0) continue;
        const uint8_t k = low8(host::popKey());
        TLOG_IN("dispMenu", __LINE__, "key code=%02X\r\n\r\n", k);
        switch (k) {
            case KEY_ENTER: return current + 1 - first;
            case KEY_CANCEL: return TERMSDK_MENU_CANCEL;
            case KEY_DOWN: {
                const int32_t next = current == last ? first : current + 1;
                moveHighlight(menu.items, current, next);
                current = next;
                drawMenu(menu);
                continue;
            }
            case KEY_UP: {
                const int32_t prev = current == first ? last : current - 1;
                moveHighlight(menu.items, current, prev);
                current = prev;
                drawMenu(menu);
                continue;
            }
            default: break;
        }
        if (k >= '1' && static_cast<int32_t>(k) - '0' <= entries) {
            TLOG_IN("dispMenu", __LINE__, "key:%x\r\n\r\n", k);
            return k - '0';
        }
    }
}

// ----------------------------------------------------------- paged lists

// Where a paged list takes its entries from; logs rows only for texts.
struct EntrySource {
    const char *function;            // the exported function, for the log
    const int32_t *ids;              // DispMultiPage
    const char (*slots)[kSlotSize];  // DispMultiPageStr
};

// "%d.%s" of the row number and the text, cut to what the row holds.
void formatRow(char (&buf)[kRowSize], int number, const char *text) {
    std::memset(buf, 0, sizeof buf);
    const int n = std::snprintf(buf, sizeof buf, "%d.", number);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return;
    copyBounded(buf + n, sizeof buf - static_cast<size_t>(n), text);
}

void drawRow(const EntrySource &src, int i, int row) {
    char buf[kRowSize];
    if (src.slots != nullptr) {
        // A slot that lacks its zero is read as its 50 bytes, no further.
        char text[kSlotSize + 1];
        copyBounded(text, sizeof text, src.slots[i]);
        TLOG_IN(src.function, __LINE__, "i=%d\r\n", i);
        TLOG_IN(src.function, __LINE__, "strSet[%d]:%s\r\n", i, text);
        formatRow(buf, row + 1, text);
        TLOG_IN(src.function, __LINE__, "buf:%s\r\n", buf);
        host::displayText(buf, static_cast<uint16_t>(row + 1), ALIGN_LEFT, 0);
        TLOG_IN(src.function, __LINE__, "i=%d\r\n", i);
    } else {
        formatRow(buf, row + 1, host::getStringById(src.ids[i]));
        host::displayText(buf, static_cast<uint16_t>(row + 1), ALIGN_LEFT, 0);
    }
}

void drawPage(const EntrySource &src, int32_t titleId, int count, int perPage, int page) {
    host::clearScreen();
    if (titleId >= 0) host::displayText(host::getStringById(titleId), 0, ALIGN_CENTER, 1);
    for (int i = page * perPage; i < (page + 1) * perPage && i < count; ++i) drawRow(src, i, i % perPage);
}

int32_t runPagedList(const EntrySource &src, int32_t titleId, int8_t entryCount, int8_t perPageArg) {
    if (perPageArg < 1 || host::table().popKey == nullptr) return TERMSDK_LIST_CANCEL;
    const int count = entryCount < 0 ? 0 : entryCount;
    const int perPage = perPageArg;
    const int lastPage = count == 0 ? 0 : (count - 1) / perPage;
    int16_t page = 0;
    drawPage(src, titleId, count, perPage, page);
    for (;;) {
        const uint8_t k = low8(host::popKey());
        switch (k) {
            case KEY_ENTER:
            case KEY_PAGE:
            case KEY_DOWN:
                page = static_cast<int16_t>(page + 1 > lastPage ? 0 : page + 1);
                drawPage(src, titleId, count, perPage, page);
                continue;
            case KEY_UP:
                page = static_cast<int16_t>(page - 1 < 0 ? lastPage : page - 1);
                drawPage(src, titleId, count, perPage, page);
                continue;
            case KEY_CANCEL:
                TLOG_IN(src.function, __LINE__, "**************cancel return !!!\r\n");
                return TERMSDK_LIST_CANCEL;
            default: break;
        }
        if (isDigitPick(k)) return page * perPage + (k - '0');
    }
}

}  // namespace

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL dispMenu(MenuRecord *menu) {
    if (menu == nullptr || menu->items == nullptr) return TERMSDK_MENU_CANCEL;
    const int32_t first = menu->hasTitle == 1 ? 1 : 0;
    if (menu->itemCount <= first) return TERMSDK_MENU_CANCEL;
    if (!host::hasKeypad()) return TERMSDK_MENU_CANCEL;
    return runMenu(*menu);
}

TERMSDK_API int32_t TERMSDK_CALL ShowMessageBox(const char *title, const char *tips, const char *leftLabel,
                                                const char *rightLabel, int32_t timeoutSec) {
    if (!host::hasKeypad()) return 0;
    host::clearScreen();
    if (title != nullptr) host::displayText(title, 0, ALIGN_CENTER, 0);
    if (tips != nullptr) {
        TLOG("tips=%s\r\n", tips);
        host::displayText(tips, 2, ALIGN_LEFT, 0);
    }
    if (leftLabel != nullptr) host::displayText(leftLabel, 6, ALIGN_LEFT, 0);
    if (rightLabel != nullptr) host::displayText(rightLabel, 6, ALIGN_RIGHT, 0);
    const uint32_t durationMs = secondsToMs(timeoutSec);
    // No wait for 0 or negative seconds. Slot 8 still starts as for any
    // box, but the timer is not asked: a negative count times 1000 can wrap
    // to a positive duration (-4294967 s gives 296 ms).
    if (timeoutSec <= 0) {
        Zel_TimerStart(kMessageBoxTimer, durationMs);
        return 0;
    }
    for (;;) {
        Zel_TimerStart(kMessageBoxTimer, durationMs);
        for (;;) {
            if (Zel_TimerTimeOut(kMessageBoxTimer) != 0) return 0;
            platform::sleepMs(kMessageBoxPollMs);
            if (host::isKeyPressed() != 0) break;
        }
        const uint8_t k = low8(host::popKey());
        if (k == KEY_ENTER) return 1;
        if (k == KEY_CANCEL) return 0;
    }
}

TERMSDK_API int32_t TERMSDK_CALL DispMultiPage(int32_t titleId, const int32_t *itemIds, int8_t entryCount,
                                               int8_t perPage) {
    if (itemIds == nullptr) return TERMSDK_LIST_CANCEL;
    const EntrySource src{"DispMultiPage", itemIds, nullptr};
    return runPagedList(src, titleId, entryCount, perPage);
}

TERMSDK_API int32_t TERMSDK_CALL DispMultiPageStr(int32_t titleId, const char (*strSet)[50], int8_t entryCount,
                                                  int8_t perPage) {
    if (strSet == nullptr) return TERMSDK_LIST_CANCEL;
    const EntrySource src{"DispMultiPageStr", nullptr, strSet};
    return runPagedList(src, titleId, entryCount, perPage);
}

}  // extern "C"
