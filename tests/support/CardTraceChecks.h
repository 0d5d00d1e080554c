// What the card traces of the transaction log must never show: checks over
// the whole log text after a card session.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

inline std::string hexOfText(const std::string &text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

struct CardholderData {
    std::string pan;         // the PAN's digits
    std::string track2Tail;  // track 2 after the PAN as hex ("D3012201F"); empty when the card has none
    std::string name;        // the cardholder name as text
    std::string pinBlock;    // the VERIFY command's data as hex
};

// No run of 12 or more of the PAN's digits, no track 2 data after the PAN,
// no name (as text or as hex) and no PIN block, or the block's PIN digits
// and padding on their own, anywhere in the log.
inline void expectNoCardholderData(const std::string &log, const CardholderData &card) {
    for (size_t start = 0; start + 12 <= card.pan.size(); ++start) {
        const std::string run = card.pan.substr(start, 12);
        EXPECT_EQ(log.find(run), std::string::npos) << "PAN digits " << run << " in\n" << log;
    }
    if (!card.track2Tail.empty()) {
        EXPECT_EQ(log.find(card.track2Tail), std::string::npos) << "track 2 data in\n" << log;
    }
    EXPECT_EQ(log.find(card.name), std::string::npos) << "the name in\n" << log;
    EXPECT_EQ(log.find(hexOfText(card.name)), std::string::npos) << "the name in hex in\n" << log;
    EXPECT_EQ(log.find(card.pinBlock), std::string::npos) << "the PIN block in\n" << log;
    EXPECT_EQ(log.find(card.pinBlock.substr(2)), std::string::npos) << "the PIN digits in\n" << log;
}

}  // namespace testsupport
