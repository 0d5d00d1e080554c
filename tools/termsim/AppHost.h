// What the demo application needs of its terminal beyond the library's
// exports: the texts behind the host table's string ids, the receipt
// printer, the status line, the outcome of a sale and a settled screen.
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
};

}  // namespace termsim
