// Zel_FileTruncateEx cutting 10 bytes near the start of a 64 MiB file,
// against the same 256-byte passes done with pread/pwrite and, for
// information, against a 64 KiB tail copy.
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

const bench::Register passes{{"Zel_FileTruncateEx, 10 bytes near the start of 64 MiB",
                              "the same 256-byte passes with pread/pwrite, then ftruncate", 1.5,
                              [](std::string &why) {
                                  return makeFile("cut-library.bin", why) && makeFile("cut-raw.bin", why);
                              },
                              library, [] { rawCut("cut-raw.bin", 256); }, nullptr,
                              [] {
                                  std::remove("cut-library.bin");
                                  std::remove("cut-raw.bin");
                              }}};

const bench::Register tail{{"Zel_FileTruncateEx, the same cut (information)",
                            "a 64 KiB-pass tail copy with pread/pwrite, then ftruncate", 0,
                            [](std::string &why) {
                                return makeFile("cut-library.bin", why) && makeFile("cut-raw.bin", why);
                            },
                            library, [] { rawCut("cut-raw.bin", 64u << 10); }, nullptr,
                            [] {
                                std::remove("cut-library.bin");
                                std::remove("cut-raw.bin");
                            }}};

}  // namespace
