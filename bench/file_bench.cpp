// Zel_FileTruncateEx cutting 10 bytes near the start of a 64 MiB file,
// against the same 256-byte passes done with pread/pwrite and, for
// information, against a 64 KiB tail copy. Zel_FileWrite of 1 byte and of
// 4 KiB (each write reaches the system before it returns) against a raw
// write of the same bytes to a descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Harness.h"
#include "termsdk.h"

namespace {

constexpr size_t kFileSize = 64u << 20;
constexpr off_t kOffset = 100;
constexpr off_t kCut = 10;

bool makeFile(const char *path, std::string &why) {
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) return why = std::string("cannot create ") + path, false;
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 31 + 7);
    for (size_t done = 0; done < kFileSize; done += block.size()) std::fwrite(block.data(), 1, block.size(), f);
    return std::fclose(f) == 0 ? true : (why = "cannot write the file", false);
}

// The cut done with raw descriptor calls: move the tail down in passes of
// `chunk` bytes, then shorten the file.
void rawCut(const char *path, size_t chunk) {
    const int fd = ::open(path, O_RDWR);
    if (fd < 0) return;
    std::vector<unsigned char> buf(chunk);
    const off_t length = ::lseek(fd, 0, SEEK_END);
    off_t src = kOffset + kCut;
    off_t dst = kOffset;
    while (src < length) {
        const ssize_t n = ::pread(fd, buf.data(), chunk, src);
        if (n <= 0) break;
        if (::pwrite(fd, buf.data(), static_cast<size_t>(n), dst) != n) break;
        src += n;
        dst += n;
    }
    if (::ftruncate(fd, length - kCut) != 0) std::perror("ftruncate");
    ::close(fd);
}

void library() { Zel_FileTruncateEx("cut-library.bin", static_cast<int32_t>(kOffset), static_cast<int32_t>(kCut)); }

const bench::Register passes{
    {"Zel_FileTruncateEx, 10 bytes near the start of 64 MiB",
     "the same 256-byte passes with pread/pwrite, then ftruncate", 1.5,
     [](std::string &why) { return makeFile("cut-library.bin", why) && makeFile("cut-raw.bin", why); }, library,
     [] { rawCut("cut-raw.bin", 256); }, nullptr,
     [] {
         std::remove("cut-library.bin");
         std::remove("cut-raw.bin");
     }}};

const bench::Register tail{
    {"Zel_FileTruncateEx, the same cut (information)", "a 64 KiB-pass tail copy with pread/pwrite, then ftruncate", 0,
     [](std::string &why) { return makeFile("cut-library.bin", why) && makeFile("cut-raw.bin", why); }, library,
     [] { rawCut("cut-raw.bin", 64u << 10); }, nullptr,
     [] {
         std::remove("cut-library.bin");
         std::remove("cut-raw.bin");
     }}};

// Both sides write into a file of their own and go back to its start
// after each MiB, so the files stay small.
constexpr size_t kRewindAfter = 1u << 20;
int32_t g_handle = -1;
int g_fd = -1;
size_t g_libraryDone = 0, g_rawDone = 0;
unsigned char g_block[4096];

bool openWriters(std::string &why) {
    for (size_t i = 0; i < sizeof g_block; ++i) g_block[i] = static_cast<unsigned char>(i * 13 + 1);
    g_handle = Zel_FileOpen("write-library.bin", TERMSDK_FILE_MODE_CREATE);
    g_fd = ::open("write-raw.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    g_libraryDone = g_rawDone = 0;
    if (g_handle < 0 || g_fd < 0) return why = "cannot create the files", false;
    return true;
}

void closeWriters() {
    Zel_FileClose(g_handle);
    if (g_fd >= 0) ::close(g_fd);
    g_handle = g_fd = -1;
    std::remove("write-library.bin");
    std::remove("write-raw.bin");
}

void libraryWrite(size_t n) {
    if (g_libraryDone >= kRewindAfter) {
        Zel_FileSeek(g_handle, 0, 0);
        g_libraryDone = 0;
    }
    g_libraryDone += static_cast<size_t>(Zel_FileWrite(g_handle, g_block, static_cast<int32_t>(n)));
}

void rawWrite(size_t n) {
    if (g_rawDone >= kRewindAfter) {
        ::lseek(g_fd, 0, SEEK_SET);
        g_rawDone = 0;
    }
    const ssize_t w = ::write(g_fd, g_block, n);
    if (w > 0) g_rawDone += static_cast<size_t>(w);
}

const bench::Register write1{{"Zel_FileWrite, 1 byte", "write of 1 byte to a descriptor", 0, openWriters,
                              [] { libraryWrite(1); }, [] { rawWrite(1); }, nullptr, closeWriters}};
const bench::Register write4k{{"Zel_FileWrite, 4 KiB", "write of 4 KiB to a descriptor", 0, openWriters,
                               [] { libraryWrite(sizeof g_block); }, [] { rawWrite(sizeof g_block); }, nullptr,
                               closeWriters}};

}  // namespace
