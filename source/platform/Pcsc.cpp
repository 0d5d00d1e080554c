// The PC/SC table in use: the OS backend's unless a replacement is installed.
#include "platform/Pcsc.h"

namespace platform::pcsc {
namespace {
bool g_replaced = false;
Api g_replacement{};
}  // namespace

const Api &api() { return g_replaced ? g_replacement : os::api(); }

void setApi(const Api *replacement) {
    if (replacement == nullptr) {
        g_replaced = false;
        g_replacement = Api{};
        return;
    }
    g_replacement = *replacement;
    g_replaced = true;
}

}  // namespace platform::pcsc
