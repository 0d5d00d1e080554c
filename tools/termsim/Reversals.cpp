#include "Reversals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>

#include "Portable.h"
#include "emv/Tlv.h"

namespace termsim {

namespace {

const std::string kPrefix = "reversal-", kSuffix = ".pending";

std::string recordPath(const std::string &stan) { return kPrefix + stan + kSuffix; }

void syncDirectory() { portable::syncCurrentDirectory(); }

}  // namespace

bool savePendingReversal(const ReversalRequest &r) {
    if (!isStan(r.stan)) return false;
    // The body as it will go out, with its MAC made when it is sent.
    ReversalRequest body = r;
    body.mac.fill(0);
    const std::string line = emv::hex(encodeReversal(body)) + "\n";
    const std::string path = recordPath(r.stan), tmp = path + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | portable::kOpenPrivate, 0600);
    if (fd < 0) return false;
    portable::restrictToOwner(fd);
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    portable::syncFile(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncDirectory();
    return true;
}

void clearPendingReversal(const std::string &stan) {
    if (!isStan(stan)) return;
    if (::unlink(recordPath(stan).c_str()) == 0) syncDirectory();
}

std::vector<ReversalRequest> pendingReversals() {
    std::vector<ReversalRequest> out;
    DIR *d = ::opendir(".");
    if (d == nullptr) return out;
    std::vector<std::string> stans;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != kPrefix.size() + 6 + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        const std::string stan = name.substr(kPrefix.size(), 6);
        if (isStan(stan)) stans.push_back(stan);
    }
    ::closedir(d);
    std::sort(stans.begin(), stans.end());
    for (const std::string &stan : stans) {
        FILE *f = std::fopen(recordPath(stan).c_str(), "r");
        if (f == nullptr) continue;
        char buf[1024] = {};
        const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
        std::fclose(f);
        if (!got) continue;
        std::string text = buf;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const emv::Bytes body = emv::fromHex(text);
        auto r = decodeReversal(std::vector<uint8_t>(body.begin(), body.end()));
        if (r && r->stan == stan) out.push_back(*r);
    }
    return out;
}

}  // namespace termsim
