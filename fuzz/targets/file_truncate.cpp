// Zel_FileTruncateEx over files of any content and ranges of any kind
// (negative, overflowing, past the end), against the plain cut.
#include <climits>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "TestEnv.h"
#include "internal/FileTable.h"
#include "termsdk.h"

using fuzzsupport::check;

namespace {
int32_t pick(FuzzedDataProvider &in, int32_t size) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.ConsumeIntegral<int32_t>();
        case 1: return INT32_MAX - in.ConsumeIntegralInRange<int32_t>(0, 3);
        default: return in.ConsumeIntegralInRange<int32_t>(0, size + 2);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    // Some handles already in use, so the borrowed one is not always 0.
    const int held = in.ConsumeIntegralInRange<int>(0, 3);
    const std::string content = in.ConsumeRandomLengthString(4000);
    const auto fileSize = static_cast<int32_t>(content.size());
    const int32_t offset = pick(in, fileSize);
    const int32_t count = pick(in, fileSize);
    {
        std::FILE *f = std::fopen("cut.bin", "wb");
        if (f == nullptr) fuzzsupport::fail("cannot write the file");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    int handles[3];
    for (int i = 0; i < held; ++i) handles[i] = Zel_FileOpen("cut.bin", TERMSDK_FILE_MODE_READ);
    const int fdsBefore = testsupport::openDescriptorCount();

    const int32_t r = Zel_FileTruncateEx("cut.bin", offset, count);
    const std::string after = testsupport::readFile("cut.bin");
    const bool inRange = offset >= 0 && count >= 0 && static_cast<int64_t>(offset) + count <= fileSize;
    if (!inRange) {
        check(r == TERMSDK_E_FILE_CUT_RANGE, "range outside the file accepted", r);
        check(after == content, "file touched by a refused cut");
    } else {
        check(r == 0, "cut result", r);
        const auto o = static_cast<size_t>(offset);
        const auto c = static_cast<size_t>(count);
        check(after == content.substr(0, o) + content.substr(o + c), "file after the cut");
    }
    check(testsupport::openDescriptorCount() == fdsBefore, "a descriptor stayed open");
    for (int i = 0; i < held; ++i) Zel_FileClose(handles[i]);
    for (int i = 0; i < termsdk::kFileSlots; ++i)
        check(termsdk::fileTable()[i].inUse == 0, "a file-table slot stayed in use", i);
    check(Zel_FileTruncateEx(nullptr, 0, 0) == TERMSDK_E_FILE_CUT_OPEN, "no path");
    return 0;
}
