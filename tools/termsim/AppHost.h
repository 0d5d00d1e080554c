// What the demo application needs of its terminal beyond the library's
// exports: the texts behind the host table's string ids, the receipt
// printer and its receipts, the status line, the outcome of a sale, a
// settled screen, the card events of a busy moment and the end.
// An application in termsim's process has it from the Terminal
// (TerminalHost); an attached application from the client library
// (ClientHost), so the demo uses nothing an attached application could not.
#pragma once

#include <cstdint>
#include <string>

#include "termsdk.h"

namespace termsim {

class AppHost {
public:
    virtual ~AppHost() = default;
    // The text getStringById gives for id.
    virtual void setString(int32_t id, const std::string &text) = 0;
    // The receipt print function (printReceiptTemplate's).
    virtual ReceiptPrintFn printer() = 0;
    virtual void status(const std::string &text) = 0;
    // The outcome of the last sale, as termsim's exit statuses number them.
    virtual void outcome(int status) = 0;
    // The screen is settled (an application that works without polling
    // keys for a while): show it now.
    virtual void settle() = 0;
    // A receipt's lines follow (printer()); endReceipt says it is whole,
    // false with the reason when it could not be kept.
    virtual void beginReceipt() = 0;
    virtual bool endReceipt(std::string &error) = 0;
    // The card events that came while the application was busy (a card
    // taken out while the host was asked) happen now.
    virtual void takeEvents() = 0;
    // Ends the application with status (after its outcome).
    [[noreturn]] virtual void finish(int status) = 0;
};

}  // namespace termsim
