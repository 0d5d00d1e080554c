// A small file system of a test's own, for the cases that need a full disk.
//
// POSIX: the test process moves into a mount namespace of its own and
// mounts a 64 KiB tmpfs on a folder of its temporary directory; the mount
// goes away with the process, whatever becomes of the test. Needs the right
// to mount (root); without it the case is skipped with the reason.
// Windows (under Wine): a Windows program cannot mount, so the suite's
// fixture mounts the tmpfs on the Linux side and names its folder in
// TERMSDK_TEST_TMPFS; the cases that use it hold one lock.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

class SmallTmpfs {
public:
    SmallTmpfs();
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    // False, with the reason in why(), when no tmpfs could be had.
    bool ready() const { return why_.empty(); }
    const std::string &why() const { return why_; }
    // The folder of the file system, in the platform's own path form.
    const std::string &path() const { return path_; }
    // The path of a file in it.
    std::string file(const std::string &name) const;
    // Makes the folder the current directory (the previous one comes back
    // at destruction).
    void enter();

    // Fills the file system with a filler file until nothing more fits.
    void fill();
    // Gives back n bytes (whole pages of the file system) by shortening the
    // filler.
    void release(size_t n);

private:
    std::string path_;
    std::string why_;
    std::string previous_;
    bool mounted_ = false;
};

}  // namespace testsupport
