// The demo application's AppHost for an application attached to termsim:
// the client library's calls. Its strings() is the getStringById to give
// termsim_attach.
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>

#include "AppHost.h"
#include "termsim_client.h"

namespace termsim {

class ClientHost : public AppHost {
public:
    static GetStringByIdFn strings() { return lookUp; }
    void setString(int32_t id, const std::string &text) override {
        std::lock_guard<std::mutex> l(mutex());
        table()[id] = text;
    }
    ReceiptPrintFn printer() override { return termsim_print_line; }
    void status(const std::string &text) override { termsim_status(text.c_str()); }
    void outcome(int status) override { termsim_outcome(status); }
    // The client sends the screen before the application next waits.
    void settle() override {}
    void beginReceipt() override {}
    bool endReceipt(std::string &error) override {
        if (termsim_receipt_end() == 0) return true;
        error = "termsim is not attached";
        return false;
    }
    // termsim runs the card events of its script as the application polls.
    void takeEvents() override {}
    [[noreturn]] void finish(int status) override {
        termsim_outcome(status);
        termsim_detach();
        std::exit(status);
    }

private:
    // The texts live as long as the process; a text replaced later keeps
    // its id's storage, so getStringById's pointer is valid for the call.
    static std::map<int32_t, std::string> &table() {
        static std::map<int32_t, std::string> t;
        return t;
    }
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static const char *TERMSDK_CALL lookUp(int32_t id) {
        std::lock_guard<std::mutex> l(mutex());
        auto it = table().find(id);
        return it == table().end() ? "" : it->second.c_str();
    }
};

}  // namespace termsim
