// termsdk_status_text: every status code that the header names has a text
// in its family; codes shared by families keep their own meanings.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "termsdk.h"

#ifndef TERMSDK_HEADER_PATH
#error "the build passes the path of include/termsdk.h"
#endif

namespace {

const std::string kUnknown = "unknown status";

std::string text(int32_t family, int32_t code) {
    const char *t = termsdk_status_text(family, code);
    return t ? t : "(null)";
}

// A status code that the header names: its name, value and family.
struct NamedCode {
    std::string name;
    int32_t value;
    int32_t family;
};

// Reads the header as a developer would: the family enum (each family
// names the @defgroup ids of its codes; the common codes sit in the group
// "status") and every status #define (TERMSDK_OK, TERMSDK_E_*, the menu,
// list and socket results), each in the family of the group it sits in.
// A define whose value is another name takes that name's value.
std::vector<NamedCode> walkHeader(std::set<int32_t> &families) {
    std::ifstream in(TERMSDK_HEADER_PATH);
    EXPECT_TRUE(in) << "cannot read " << TERMSDK_HEADER_PATH;
    std::stringstream all;
    all << in.rdbuf();

    const std::regex familyRe(R"(^\s*(TERMSDK_FAMILY_[A-Z_]+)\s*=\s*(\d+))");
    const std::regex refRe(R"(@ref\s+([a-z_]+))");
    const std::regex groupRe(R"(@defgroup\s+([a-z_]+))");
    const std::regex codeRe(
        R"(^\s*#define\s+(TERMSDK_(?:OK|E_[A-Z0-9_]+|MENU_[A-Z_]+|LIST_[A-Z_]+|SOCKET_[A-Z_]+))\s+\(?\s*(-?\d+|[A-Z_][A-Z0-9_]*)\s*\)?)");

    std::vector<std::string> lines;
    for (std::string line; std::getline(all, line);) lines.push_back(line);

    // The enum first: it may come after the codes of its own group.
    std::map<std::string, int32_t> groupFamily;
    for (const std::string &line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, familyRe)) continue;
        const int32_t f = std::stoi(m[2]);
        families.insert(f);
        if (m[1] == "TERMSDK_FAMILY_COMMON") groupFamily["status"] = f;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), refRe); it != std::sregex_iterator(); ++it) {
            groupFamily[(*it)[1]] = f;
        }
    }

    std::map<std::string, int32_t> values;
    std::vector<NamedCode> codes;
    std::string group;
    for (const std::string &line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, groupRe)) group = m[1];
        if (!std::regex_search(line, m, codeRe)) continue;
        const std::string name = m[1], value = m[2];
        int32_t v = 0;
        if (value[0] == '-' || std::isdigit(static_cast<unsigned char>(value[0]))) {
            v = static_cast<int32_t>(std::stol(value));
        } else {
            auto known = values.find(value);
            EXPECT_TRUE(known != values.end()) << name << " is defined as the unknown name " << value;
            if (known == values.end()) continue;
            v = known->second;
        }
        values[name] = v;
        auto f = groupFamily.find(group);
        EXPECT_TRUE(f != groupFamily.end())
            << name << " sits in group \"" << group << "\", which no TERMSDK_FAMILY_* value names";
        if (f == groupFamily.end()) continue;
        codes.push_back({name, v, f->second});
    }
    return codes;
}

TEST(StatusText, EveryCodeTheHeaderNamesHasAText) {
    std::set<int32_t> families;
    const std::vector<NamedCode> codes = walkHeader(families);
    ASSERT_EQ(families.size(), 10u) << "the family enum was not read";
    std::set<int32_t> familiesWithCodes;
    for (const NamedCode &c : codes) {
        const std::string t = text(c.family, c.value);
        EXPECT_NE(t, kUnknown) << c.name << " (" << c.value << ", family " << c.family << ")";
        EXPECT_FALSE(t.empty()) << c.name;
        familiesWithCodes.insert(c.family);
    }
    // The walk reached every family: a family without a named code would
    // mean the header's groups and the enum have drifted apart.
    EXPECT_EQ(familiesWithCodes, families);
    EXPECT_GE(codes.size(), 40u) << "the walk found too few codes";
}

TEST(StatusText, SharedCodesKeepTheirFamilysMeaning) {
    // -1 in six families, -100 in two, -201 to -204 in two, -110 in two.
    const struct {
        int32_t code;
        std::vector<int32_t> families;
    } shared[] = {
        {-1,
         {TERMSDK_FAMILY_DIALOG, TERMSDK_FAMILY_FILE, TERMSDK_FAMILY_READER, TERMSDK_FAMILY_SERIAL,
          TERMSDK_FAMILY_SOCKET, TERMSDK_FAMILY_CONVERSION}},
        {-100, {TERMSDK_FAMILY_EDITOR, TERMSDK_FAMILY_FILE}},
        {-201, {TERMSDK_FAMILY_FILE, TERMSDK_FAMILY_STRIPE}},
        {-202, {TERMSDK_FAMILY_FILE, TERMSDK_FAMILY_STRIPE}},
    };
    for (const auto &s : shared) {
        std::set<std::string> texts;
        for (int32_t f : s.families) {
            const std::string t = text(f, s.code);
            EXPECT_NE(t, kUnknown) << "family " << f << " code " << s.code;
            texts.insert(t);
        }
        EXPECT_EQ(texts.size(), s.families.size()) << "code " << s.code << " reads the same in two families";
    }
    EXPECT_EQ(text(TERMSDK_FAMILY_EDITOR, -110), "entry timed out");
    EXPECT_EQ(text(TERMSDK_FAMILY_COMMON, -110), "the time ran out");
}

TEST(StatusText, UnknownFamiliesAndCodes) {
    const struct {
        const char *what;
        int32_t family;
        int32_t code;
        const char *expected;
    } cases[] = {
        {"0 in a family", TERMSDK_FAMILY_PINPAD, 0, "success"},
        {"0 in the common family", TERMSDK_FAMILY_COMMON, 0, "success"},
        {"0 from a socket read", TERMSDK_FAMILY_SOCKET, 0, "success; from a read: the host closed the connection"},
        {"a family below the first", -1, -1, "unknown status"},
        {"a family past the last", TERMSDK_FAMILY_CONVERSION + 1, -1, "unknown status"},
        {"the smallest family", INT32_MIN, 0, "unknown status"},
        {"a code of another family", TERMSDK_FAMILY_READER, -2005, "unknown status"},
        {"the file code no call returns", TERMSDK_FAMILY_FILE, -102, "unknown status"},
        {"a reader's own status passed on", TERMSDK_FAMILY_READER, 0x6A82, "unknown status"},
        {"the largest code", TERMSDK_FAMILY_SERIAL, INT32_MAX, "unknown status"},
        {"the smallest code", TERMSDK_FAMILY_SERIAL, INT32_MIN, "unknown status"},
    };
    for (const auto &c : cases) EXPECT_EQ(text(c.family, c.code), c.expected) << c.what;
}

TEST(StatusText, TextsAreStatic) {
    const char *first = termsdk_status_text(TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_OPEN);
    const char *again = termsdk_status_text(TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_OPEN);
    EXPECT_EQ(first, again);
    EXPECT_EQ(termsdk_status_text(99, 1), termsdk_status_text(-5, 7));
}

}  // namespace
