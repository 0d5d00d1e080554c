#include "SmallTmpfs.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

namespace {
constexpr const char *kFiller = "filler.bin";
constexpr const char *kMarker = ".mounted";  // left by the fixture that mounted it

// Removes everything in the folder but the fixture's marker.
void emptyFolder(const fs::path &dir) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename() == kMarker) continue;
        fs::remove_all(e.path(), ec);
    }
}
}  // namespace

SmallTmpfs::SmallTmpfs() {
    previous_ = fs::current_path().string();
#ifdef _WIN32
    const char *dir = std::getenv("TERMSDK_TEST_TMPFS");
    if (dir == nullptr || dir[0] == '\0') {
        why_ = "no tmpfs: TERMSDK_TEST_TMPFS names none (the suite's fixture mounts it)";
        return;
    }
    // The Linux path as Wine shows it: the root is drive Z:.
    std::string p = dir;
    if (p[0] == '/') {
        for (char &c : p)
            if (c == '/') c = '\\';
        p = "Z:" + p;
    }
    if (!fs::exists(fs::path(p) / kMarker)) {
        why_ = "no tmpfs at " + p + ": the fixture could not mount it (mounting not permitted?)";
        return;
    }
    path_ = p;
    emptyFolder(path_);
#else
    const fs::path dir = fs::current_path() / "small-tmpfs";
    std::error_code ec;
    fs::create_directory(dir, ec);
    // A mount namespace of this process's own: the mount is seen by no other
    // process and cannot outlive this one.
    if (::unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("cannot take a mount namespace of its own (") + std::strerror(errno) +
               "): mounting is not permitted here";
        return;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = std::string("cannot make the mounts private (") + std::strerror(errno) + ")";
        return;
    }
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
        why_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + "): mounting is not permitted here";
        return;
    }
    mounted_ = true;
    path_ = dir.string();
#endif
}

SmallTmpfs::~SmallTmpfs() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    if (path_.empty()) return;
    emptyFolder(path_);
#ifndef _WIN32
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    fs::remove(path_, ec);
#endif
}

std::string SmallTmpfs::file(const std::string &name) const { return (fs::path(path_) / name).string(); }

void SmallTmpfs::enter() { fs::current_path(path_); }

void SmallTmpfs::fill() {
    std::FILE *f = std::fopen(file(kFiller).c_str(), "ab");
    if (f == nullptr) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::vector<char> page(4096, 'f');
    while (std::fwrite(page.data(), 1, page.size(), f) == page.size()) {
    }
    std::fclose(f);
}

void SmallTmpfs::release(size_t n) {
    std::error_code ec;
    const auto size = fs::file_size(file(kFiller), ec);
    if (ec) return;
    fs::resize_file(file(kFiller), size > n ? size - n : 0, ec);
}

}  // namespace testsupport
