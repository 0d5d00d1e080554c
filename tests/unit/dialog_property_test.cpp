// Random key scripts over random dialogs (fixed seeds). Every record, id
// array and text slot is allocated to its exact size, so under the
// sanitizer build a read or write outside them fails the run; the checks
// here hold for every script.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class DialogProperty : public LibraryTest {
protected:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    int randomKey() {
        static const int kKeys[] = {KEY_ENTER, KEY_CLEAR, KEY_BACKSPACE, KEY_ALPHA, KEY_PAGE, KEY_UP, KEY_DOWN,
                                    '0',       '1',       '2',           '5',       '9',      0};
        if (chance(10)) return pick(0, 0xFFFF);
        return kKeys[pick(0, static_cast<int>(std::size(kKeys)) - 1)];
    }

    // Up to maxKeys random keys, idles and clock jumps, then KEY_CANCEL.
    void randomScript(FakeHost &host, int maxKeys) {
        const int n = pick(0, maxKeys);
        for (int i = 0; i < n; ++i) {
            if (chance(5)) host.idle(static_cast<uint32_t>(pick(1, 300)));
            if (chance(3)) host.advance(static_cast<uint32_t>(pick(1, 40000)));
            host.key(randomKey());
        }
        host.key(KEY_CANCEL);
    }

    std::string randomText(int maxLen) {
        std::string s(static_cast<size_t>(pick(0, maxLen)), ' ');
        for (char &c : s) c = static_cast<char>(pick(1, 255));
        return s;
    }

    std::mt19937 rng_;
};

TEST_F(DialogProperty, MenuStaysInsideItsRecord) {
    rng_.seed(20260101);
    for (int iter = 0; iter < 300; ++iter) {
        SCOPED_TRACE(iter);
        FakeHost host;
        host.setIdleWhenDone(true);
        const int count = pick(1, 14);
        const int32_t hasTitle = pick(0, 2);
        auto items = std::make_unique<MenuItem[]>(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            host.setString(i, randomText(40));
            items[i] = MenuItem{i, static_cast<uint16_t>(pick(0, 7)), pick(0, 3), 0x5A5A5A5Au, pick(0, 1)};
        }
        const int32_t titleHighlight = items[0].highlight;
        const uint16_t timeout = static_cast<uint16_t>(chance(30) ? pick(1, 30) : 0);
        MenuRecord menu{hasTitle, items.get(), count, timeout};
        randomScript(host, 30);

        const int first = hasTitle == 1 ? 1 : 0;
        const int entries = count - first;
        const int32_t r = dispMenu(&menu);
        if (entries < 1) {
            EXPECT_EQ(r, -40);
            continue;
        }
        EXPECT_TRUE((r >= 1 && r <= entries) || r == -40 || (r == -41 && timeout != 0)) << r;
        for (const auto &e : host.events("displayText")) EXPECT_LE(e.text.size(), 19u);
        if (hasTitle == 1) {
            EXPECT_EQ(items[0].highlight, titleHighlight);
        }
        for (int i = 0; i < count; ++i) EXPECT_EQ(items[i].extra, 0x5A5A5A5Au);
    }
}

TEST_F(DialogProperty, PagedListsStayInsideTheirEntries) {
    rng_.seed(777);
    for (int iter = 0; iter < 300; ++iter) {
        SCOPED_TRACE(iter);
        clearLog();
        FakeHost host;
        const int count = chance(10) ? pick(-128, -1) : pick(0, 127);
        const int perPage = chance(10) ? pick(-128, 0) : pick(1, 12);
        const size_t n = static_cast<size_t>(count > 0 ? count : 0);
        const bool texts = chance(50);
        auto ids = std::make_unique<int32_t[]>(n);
        auto slots = std::make_unique<char[][50]>(n);
        for (size_t i = 0; i < n; ++i) {
            ids[i] = static_cast<int32_t>(i);
            host.setString(static_cast<int32_t>(i), randomText(70));
            for (char &c : slots[i]) c = static_cast<char>(pick(chance(20) ? 0 : 1, 255));
        }
        host.setString(-5, "never");
        const int32_t title = chance(50) ? -1 : 1000;
        if (perPage >= 1) randomScript(host, 25);

        const int32_t r = texts ? DispMultiPageStr(title, slots.get(), static_cast<int8_t>(count),
                                                   static_cast<int8_t>(perPage))
                                : DispMultiPage(title, ids.get(), static_cast<int8_t>(count),
                                                static_cast<int8_t>(perPage));
        if (perPage < 1) {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(host.events().empty());
            continue;
        }
        const int lastPage = count <= 0 ? 0 : (count - 1) / perPage;
        EXPECT_TRUE(r == -1 || (r >= 1 && r <= lastPage * perPage + 9)) << r;
        for (const auto &e : host.events("displayText")) {
            EXPECT_LE(e.text.size(), 49u);
            EXPECT_LE(e.a, perPage);
        }
    }
}

TEST_F(DialogProperty, MessageBoxAnswersOnlyOneOrZero) {
    rng_.seed(4242);
    for (int iter = 0; iter < 200; ++iter) {
        SCOPED_TRACE(iter);
        FakeHost host;
        host.setIdleWhenDone(true);
        std::string t[4];
        const char *p[4];
        for (int i = 0; i < 4; ++i) {
            t[i] = randomText(60);
            p[i] = chance(20) ? nullptr : t[i].c_str();
        }
        randomScript(host, 20);
        const int32_t r = ShowMessageBox(p[0], p[1], p[2], p[3], pick(-2, 3));
        EXPECT_TRUE(r == 0 || r == 1) << r;
    }
}

}  // namespace
