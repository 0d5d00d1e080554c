// File handles, open modes, positioning, end of file, and the operations
// by name (size, existence, removal, truncation, cutting a range out).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "internal/FileTable.h"
#include "termsdk.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes with no period: a chunk moved to the wrong place or a byte shifted
// by one shows up as a difference.
Bytes pattern(size_t n) {
    Bytes v(n);
    // The start value is fixed, so equal sizes give equal bytes and a shorter pattern is a prefix
    // of a longer one. Tests can rebuild the expected content without saving it.
    uint32_t x = 0x2545F491u;
    for (auto &b : v) {
        // The multiplication wraps at 32 bits on purpose; unsigned overflow is well defined.
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low byte of such a generator repeats after at most 256
        // steps. A block displaced by 256 bytes, the chunk size the cutting tests aim at, would
        // then look correct.
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// A string literal ends at its first zero byte when it becomes a std::string, so expected contents
// with zeros are written as Bytes lists instead.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

void writeBytes(const std::string &path, const Bytes &bytes) {
    // Binary mode keeps Windows from translating line ends in the pattern. The stream closes on
    // return, so the bytes are in the file before the library opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string &path) {
    // A missing file also reads as empty, so tests that care about the difference check fs::exists
    // as well.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Open descriptors (Windows: handles) of this process; differences are exact.
size_t openDescriptors() { return static_cast<size_t>(testsupport::openDescriptorCount()); }

// Tests use relative names and expect their first open to give handle 0, so each one depends on
// starting with a free handle table and without files left by another test.
class Files : public LibraryTest {};

// ---------------------------------------------------------------- handles

TEST_F(Files, OpensTakeTheLowestFreeHandle) {
    enum Op { Open, OpenMissing, Close };
    struct Step {
        Op op;
        int32_t handle;  // the expected handle (Open), or the handle to close
    };
    const Step steps[] = {
        {Open, 0},
        {Open, 1},
        {Open, 2},
        {Close, 1},
        {Open, 1},                           // a closed handle comes back at once
        {OpenMissing, TERMSDK_E_FILE_OPEN},  // a failed open takes no slot
        {Open, 3},
        {Close, 0},
        {Close, 2},
        {Open, 0},
        {Open, 2},  // lowest first
        {Open, 4},
        {Close, 4},
        {Open, 4},
        {OpenMissing, TERMSDK_E_FILE_OPEN},
        {Open, 5},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n);
        const std::string path = "f" + std::to_string(n++);
        switch (s.op) {
            case Open: EXPECT_EQ(Zel_FileOpen(path.c_str(), TERMSDK_FILE_MODE_WRITE), s.handle); break;
            case OpenMissing: EXPECT_EQ(Zel_FileOpen(path.c_str(), TERMSDK_FILE_MODE_READ), s.handle); break;
            case Close: EXPECT_EQ(Zel_FileClose(s.handle), 0); break;
        }
    }
}

TEST_F(Files, EachModeHasItsEffect) {
    // The file holds "abc" beforehand when `exists`. After the open, the test
    // reads up to 10 bytes from the start, then writes "XY" at position 0.
    struct Case {
        const char *name;
        int32_t mode;
        bool exists;
        const char *readBack;
        int32_t written;
        const char *after;
    };
    const Case cases[] = {
        {"read keeps the file, refuses writes", TERMSDK_FILE_MODE_READ, true, "abc", 0, "abc"},
        {"write empties, cannot read", TERMSDK_FILE_MODE_WRITE, true, "", 2, "XY"},
        {"write creates", TERMSDK_FILE_MODE_WRITE, false, "", 2, "XY"},
        {"update keeps and overwrites in place", TERMSDK_FILE_MODE_UPDATE, true, "abc", 2, "XYc"},
        {"append reads anywhere, writes at the end", TERMSDK_FILE_MODE_APPEND, true, "abc", 2, "abcXY"},
        {"append creates", TERMSDK_FILE_MODE_APPEND, false, "", 2, "XY"},
        {"512 empties, reads and writes", TERMSDK_FILE_MODE_CREATE, true, "", 2, "XY"},
        {"512 creates", TERMSDK_FILE_MODE_CREATE, false, "", 2, "XY"},
        {"514 is 512", TERMSDK_FILE_MODE_CREATE_ALT, true, "", 2, "XY"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the file written by the previous case would still be there, and the
        // "creates" cases would open an existing file.
        fs::remove("m.bin");
        if (c.exists) writeBytes("m.bin", text("abc"));
        const int32_t h = Zel_FileOpen("m.bin", c.mode);
        ASSERT_EQ(h, 0);
        char buf[10] = {};
        const int32_t got = Zel_FileRead(h, buf, 10);
        // The count is used as a string length, so a handle that cannot read has to return 0 here
        // and not a negative code.
        EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), c.readBack);
        // The seek puts the write at the start, which shows the difference between modes: update
        // turns "abc" into "XYc", while append ignores the position and gives "abcXY".
        EXPECT_EQ(Zel_FileSeek(h, 0, 0), 0);
        EXPECT_EQ(Zel_FileWrite(h, "XY", 2), c.written);
        // The handle is closed before the file is compared, because written bytes may still sit in
        // the stream's buffer until then.
        EXPECT_EQ(Zel_FileClose(h), 0);
        EXPECT_EQ(readBytes("m.bin"), text(c.after));
    }
}

TEST_F(Files, OpenFailuresLeaveFilesAndSlotsAlone) {
    struct Case {
        const char *name;
        const char *path;
        int32_t mode;
        int32_t result;
    };
    // The cases also fix the order of the checks: a null path is reported before a bad mode, and a
    // bad mode before the file is touched. 512 + 65536 has 512 in its low 16 bits, so it passes
    // only if the mode is cut to 16 bits.
    const Case cases[] = {
        {"mode 3", "keep.bin", 3, TERMSDK_E_FILE_MODE},
        {"negative mode", "keep.bin", -1, TERMSDK_E_FILE_MODE},
        {"mode 5", "keep.bin", 5, TERMSDK_E_FILE_MODE},
        {"mode 513", "keep.bin", 513, TERMSDK_E_FILE_MODE},
        {"mode 512 in the high half", "keep.bin", 512 + 65536, TERMSDK_E_FILE_MODE},
        {"unknown mode on a new name creates nothing", "new.bin", 3, TERMSDK_E_FILE_MODE},
        {"no path comes before the mode", nullptr, 3, TERMSDK_E_FILE_NO_PATH},
        {"no path", nullptr, TERMSDK_FILE_MODE_WRITE, TERMSDK_E_FILE_NO_PATH},
        {"read of a missing file", "new.bin", TERMSDK_FILE_MODE_READ, TERMSDK_E_FILE_OPEN},
        {"update of a missing file", "new.bin", TERMSDK_FILE_MODE_UPDATE, TERMSDK_E_FILE_OPEN},
        {"create inside a missing directory", "nodir/new.bin", TERMSDK_FILE_MODE_CREATE, TERMSDK_E_FILE_OPEN},
    };
    writeBytes("keep.bin", text("contents"));
    // This handle keeps slot 0 taken during the failures, so a slot lost by one of them shows up
    // later as a next handle other than 1.
    const int32_t held = Zel_FileOpen("keep.bin", TERMSDK_FILE_MODE_READ);
    ASSERT_EQ(held, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Zel_FileOpen(c.path, c.mode), c.result);
        EXPECT_EQ(readBytes("keep.bin"), text("contents"));
        EXPECT_FALSE(fs::exists("new.bin"));
        EXPECT_FALSE(fs::exists("nodir"));
    }
    // Slot 1 stayed free through every failure; slot 0 still reads.
    const int32_t next = Zel_FileOpen("keep.bin", TERMSDK_FILE_MODE_READ);
    EXPECT_EQ(next, 1);
    char buf[8] = {};
    EXPECT_EQ(Zel_FileRead(held, buf, 8), 8);
    Zel_FileClose(next);
    Zel_FileClose(held);
}

// ---------------------------------------------------------------- positioning

TEST_F(Files, SeekReturnsItsOffsetArgument) {
    // A 100-byte file; each case starts from position 20.
    struct Case {
        const char *name;
        int32_t offset;
        int32_t origin;
        // A successful seek returns the offset it was given, not the new position: -10 from the
        // end of 100 bytes returns -10 and lands on 90. Since -1 also stands for failure, the
        // position has to be checked too.
        int32_t result;
        int32_t position;
    };
    const Case cases[] = {
        {"from the start", 10, 0, 10, 10},
        {"origin 7 is from the start", 10, 7, 10, 10},
        {"negative origin is from the start", 33, -1, 33, 33},
        {"from the current position", 5, 1, 5, 25},
        {"back from the current position", -5, 1, -5, 15},
        {"from the end", -10, 2, -10, 90},
        {"to the end", 0, 2, 0, 100},
        {"past the end succeeds", 150, 0, 150, 150},
        {"past the end from the end", 7, 2, 7, 107},
        {"before the start fails", -1, 0, -1, 20},
        {"before the start from the end fails", -101, 2, -1, 20},
        {"before the start from here fails", -21, 1, -1, 20},
    };
    const Bytes data = pattern(100);
    writeBytes("s.bin", data);
    const int32_t h = Zel_FileOpen("s.bin", TERMSDK_FILE_MODE_READ);
    ASSERT_EQ(h, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the same start, because the one before moved the position or ran into
        // the end. From 20, an offset of 5 gives 25, and -21 would give -1 and must leave the
        // position at 20.
        ASSERT_EQ(Zel_FileSeek(h, 20, 0), 20);
        EXPECT_EQ(Zel_FileSeek(h, c.offset, c.origin), c.result);
        EXPECT_EQ(Zel_FileCurrentPosiction(h), c.position);
        uint8_t b = 0;
        // Reading one byte proves that the stream really is where the reported position says. At
        // 100 or beyond there is nothing to read, although the seek itself succeeded.
        if (c.position < 100) {
            ASSERT_EQ(Zel_FileRead(h, &b, 1), 1);
            EXPECT_EQ(b, data[static_cast<size_t>(c.position)]);
        } else {
            EXPECT_EQ(Zel_FileRead(h, &b, 1), 0);
        }
    }
    Zel_FileClose(h);
}

TEST_F(Files, WritingPastTheEndLeavesZeroBytesBetween) {
    writeBytes("gap.bin", text("abcd"));
    const int32_t h = Zel_FileOpen("gap.bin", TERMSDK_FILE_MODE_UPDATE);
    ASSERT_EQ(h, 0);
    // Three bytes past the end of a 4-byte file is position 7. The single byte written there moves
    // the position to 8, and the skipped bytes 4 to 6 must read as zero.
    EXPECT_EQ(Zel_FileSeek(h, 3, 2), 3);
    EXPECT_EQ(Zel_FileWrite(h, "Z", 1), 1);
    EXPECT_EQ(Zel_FileCurrentPosiction(h), 8);
    Zel_FileClose(h);
    EXPECT_EQ(readBytes("gap.bin"), (Bytes{'a', 'b', 'c', 'd', 0, 0, 0, 'Z'}));
}

TEST_F(Files, EndOfFileOnlyAfterAReadTriesToGoFurther) {
    enum Op { Read, Seek };
    struct Step {
        const char *name;
        Op op;
        int32_t arg;
        int32_t result;
        int32_t eof;
    };
    const Step steps[] = {
        {"fresh handle", Seek, 0, 0, 0},     {"read 0 bytes", Read, 0, 0, 0},
        {"read the first 3", Read, 3, 3, 0}, {"read exactly the last byte", Read, 1, 1, 0},
        {"read beyond", Read, 1, 0, 1},      {"stays set", Read, 5, 0, 1},
        {"a seek clears it", Seek, 2, 2, 0}, {"a short read sets it", Read, 10, 2, 1},
        {"seek to the end", Seek, 4, 4, 0},  {"read at the end", Read, 1, 0, 1},
    };
    writeBytes("e.bin", text("wxyz"));
    const int32_t h = Zel_FileOpen("e.bin", TERMSDK_FILE_MODE_READ);
    ASSERT_EQ(h, 0);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        char buf[16];
        const int32_t r = s.op == Read ? Zel_FileRead(h, buf, s.arg) : Zel_FileSeek(h, s.arg, 0);
        EXPECT_EQ(r, s.result);
        EXPECT_EQ(Zel_FileEof(h), s.eof);
    }
    Zel_FileClose(h);
}

TEST_F(Files, ReadsAndWritesInterleaveOnAnUpdateHandle) {
    writeBytes("rw.bin", text("0123456789"));
    const int32_t h = Zel_FileOpen("rw.bin", TERMSDK_FILE_MODE_UPDATE);
    ASSERT_EQ(h, 0);
    char buf[4] = {};
    // C streams require a seek or flush when an update stream switches between reading and
    // writing. This test calls neither, so the library has to keep the shared position correct by
    // itself.
    ASSERT_EQ(Zel_FileRead(h, buf, 3), 3);  // read, then write with no seek between
    EXPECT_EQ(Zel_FileWrite(h, "ab", 2), 2);
    EXPECT_EQ(Zel_FileCurrentPosiction(h), 5);
    ASSERT_EQ(Zel_FileRead(h, buf, 2), 2);  // write, then read with no seek between
    EXPECT_EQ(std::string(buf, 2), "56");
    // Positions so far: 0 to 2 read, 3 and 4 overwritten, 5 and 6 read. So "c" replaces the 7, and
    // the next read gets just the 8 and 9 of the 4 bytes requested and meets the end.
    EXPECT_EQ(Zel_FileWrite(h, "c", 1), 1);
    EXPECT_EQ(Zel_FileRead(h, buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(Zel_FileEof(h), 1);
    // The write must work although the end-of-file flag is set, and it lands at position 10,
    // making the file 11 bytes long.
    EXPECT_EQ(Zel_FileWrite(h, "!", 1), 1);  // after the end was met
    Zel_FileClose(h);
    EXPECT_EQ(readBytes("rw.bin"), text("012ab56c89!"));
}

// ---------------------------------------------------------------- refusals

TEST_F(Files, HandlesThatAreNotOpenTouchNoStream) {
    writeBytes("open.bin", text("kept"));
    // Handle 0 is opened and closed (its stream is gone), handle 1 stays open
    // on "open.bin", handle 2 was never opened.
    ASSERT_EQ(Zel_FileOpen("closed.bin", TERMSDK_FILE_MODE_WRITE), 0);
    ASSERT_EQ(Zel_FileOpen("open.bin", TERMSDK_FILE_MODE_UPDATE), 1);
    ASSERT_EQ(Zel_FileClose(0), 0);
    // The table has 256 slots, so 255 is the last valid index and 256 the first beyond it. The
    // extreme values catch index arithmetic or a narrowing that would turn a bad handle into a
    // valid one.
    const int32_t handles[] = {0, 2, 255, -1, 256, 1000, INT32_MIN, INT32_MAX};
    for (int32_t h : handles) {
        SCOPED_TRACE(h);
        // The filler shows that a refused read leaves the caller's buffer alone.
        uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(Zel_FileRead(h, buf, 4), 0);
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(Zel_FileWrite(h, "data", 4), 0);
        EXPECT_EQ(Zel_FileSeek(h, 0, 0), -1);
        EXPECT_EQ(Zel_FileCurrentPosiction(h), -1);
        EXPECT_EQ(Zel_FileEof(h), 0);
        // Closing a handle that is not open returns 0, just like a real close, so the result does
        // not tell a caller whether something was closed.
        EXPECT_EQ(Zel_FileClose(h), 0);
    }
    // Handle 1 still stands at position 0, so none of the bad handles was mapped onto the one open
    // slot.
    EXPECT_EQ(Zel_FileCurrentPosiction(1), 0);
    Zel_FileClose(1);
    EXPECT_EQ(readBytes("open.bin"), text("kept"));
    EXPECT_TRUE(readBytes("closed.bin").empty());
}

TEST_F(Files, OnlyTheInUseFlagMakesASlotOpen) {
    // The key store frees a slot by clearing its flag; a stream pointer left
    // behind in a free slot must not be used through the handle.
    writeBytes("stale.bin", text("0123456789"));
    // The stream is opened for reading and writing, so a call that wrongly used it would succeed
    // and be noticed, instead of failing for another reason.
    std::FILE *leftBehind = std::fopen("stale.bin", "rb+");
    ASSERT_NE(leftBehind, nullptr);
    termsdk::FileSlot &slot = termsdk::fileTable()[3];
    slot.stream = leftBehind;
    // This is the state under test: a live stream pointer in a slot whose flag says free. The
    // calls below must decide by the flag and give the results of a handle that is not open.
    slot.inUse = 0;
    char buf[4] = {};
    EXPECT_EQ(Zel_FileRead(3, buf, 4), 0);
    EXPECT_EQ(Zel_FileWrite(3, "ab", 2), 0);
    EXPECT_EQ(Zel_FileSeek(3, 5, 0), -1);
    EXPECT_EQ(Zel_FileCurrentPosiction(3), -1);
    EXPECT_EQ(Zel_FileEof(3), 0);
    EXPECT_EQ(Zel_FileClose(3), 0);
    // The position is read before the stream is closed here; it would not be valid to ask if
    // Zel_FileClose had already closed it.
    EXPECT_EQ(std::ftell(leftBehind), 0);  // neither moved nor closed
    EXPECT_EQ(std::fclose(leftBehind), 0);
    // The stream is closed now, so the table must not keep a dangling pointer to it.
    slot.stream = nullptr;
    EXPECT_EQ(readBytes("stale.bin"), text("0123456789"));
}

TEST_F(Files, BadLengthsAndNullBuffersTransferNothing) {
    writeBytes("n.bin", text("abcdef"));
    const int32_t h = Zel_FileOpen("n.bin", TERMSDK_FILE_MODE_UPDATE);
    ASSERT_EQ(h, 0);
    ASSERT_EQ(Zel_FileSeek(h, 2, 0), 2);
    struct Case {
        const char *name;
        bool write;
        bool nullBuffer;
        int32_t length;
    };
    const Case cases[] = {
        {"read of -1", false, false, -1},   {"read of INT32_MIN", false, false, INT32_MIN},
        {"read into null", false, true, 4}, {"read of 0", false, false, 0},
        {"write of -1", true, false, -1},   {"write of INT32_MIN", true, false, INT32_MIN},
        {"write from null", true, true, 4}, {"write of 0", true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[4] = {'W', 'X', 'Y', 'Z'};
        void *p = c.nullBuffer ? nullptr : buf;
        EXPECT_EQ(c.write ? Zel_FileWrite(h, p, c.length) : Zel_FileRead(h, p, c.length), 0);
        EXPECT_EQ(buf[0], 'W');
        EXPECT_EQ(Zel_FileCurrentPosiction(h), 2);
        EXPECT_EQ(Zel_FileEof(h), 0);
    }
    Zel_FileClose(h);
    EXPECT_EQ(readBytes("n.bin"), text("abcdef"));
}

// ------------------------------------------------------------ cutting a range

TEST_F(Files, TruncateExRemovesTheRangeAndMovesTheTailDown) {
    struct Case {
        const char *name;
        size_t size;
        int32_t offset;
        int32_t count;
    };
    // The tail to move is size - offset - count: 890 bytes in the first case, or three chunks of
    // 256 and 122 more. Other cases leave a tail of whole chunks, of exactly one chunk, or none,
    // where the cut is only a shortening.
    const Case cases[] = {
        {"10 at 100 of 1000", 1000, 100, 10},
        {"10 at 100 of 5000 (many passes)", 5000, 100, 10},
        {"tail a multiple of the chunk", 100 + 10 + 256 * 20, 100, 10},
        {"tail of exactly one chunk", 256 + 3, 0, 3},
        {"first byte of 20000", 20000, 0, 1},
        {"range longer than a chunk", 7000, 300, 3000},
        {"odd sizes", 65536 + 77, 12345, 4321},
        {"count 0 changes nothing", 3000, 1234, 0},
        {"count 0 at the end", 3000, 3000, 0},
        {"range ending at the end cuts the tail", 4000, 1500, 2500},
        {"the whole file", 4000, 0, 4000},
        {"last byte", 4000, 3999, 1},
        {"empty file, empty range", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = pattern(c.size);
        writeBytes("cut.bin", before);
        EXPECT_EQ(Zel_FileTruncateEx("cut.bin", c.offset, c.count), 0);
        Bytes expected(before.begin(), before.begin() + c.offset);
        // The expected content is what lies before the offset followed by what lies after the
        // range. For 1000, 100 and 10 that joins bytes 0 to 99 with bytes 110 to 999.
        expected.insert(expected.end(), before.begin() + c.offset + c.count, before.end());
        const Bytes after = readBytes("cut.bin");
        EXPECT_EQ(after.size(), c.size - static_cast<size_t>(c.count));
        EXPECT_TRUE(after == expected);
        // The borrowed handle is free again.
        const int32_t h = Zel_FileOpen("cut.bin", TERMSDK_FILE_MODE_READ);
        EXPECT_EQ(h, 0);
        Zel_FileClose(h);
    }
}

TEST_F(Files, TruncateExRefusalsLeaveTheFileUntouched) {
    struct Case {
        const char *name;
        const char *path;
        int32_t offset;
        int32_t count;
        int32_t result;
    };
    // The sum alone cannot decide: 10 and -10 add up to 0, and INT32_MAX twice wraps to -2 in 32
    // bits, both below the size of 2000. Each value needs its own check, and the addition needs a
    // wider type or a subtraction.
    const Case cases[] = {
        {"range one past the end", "r.bin", 1000, 1001, TERMSDK_E_FILE_CUT_RANGE},
        {"offset past the end, count 0", "r.bin", 2001, 0, TERMSDK_E_FILE_CUT_RANGE},
        {"offset at the end, count 1", "r.bin", 2000, 1, TERMSDK_E_FILE_CUT_RANGE},
        {"count larger than the file", "r.bin", 0, 2001, TERMSDK_E_FILE_CUT_RANGE},
        {"negative offset", "r.bin", -1, 10, TERMSDK_E_FILE_CUT_RANGE},
        {"negative count", "r.bin", 100, -10, TERMSDK_E_FILE_CUT_RANGE},
        {"negative count reaching back to 0", "r.bin", 10, -10, TERMSDK_E_FILE_CUT_RANGE},
        {"offset + count overflows 32 bits", "r.bin", INT32_MAX, INT32_MAX, TERMSDK_E_FILE_CUT_RANGE},
        {"no path", nullptr, 0, 1, TERMSDK_E_FILE_CUT_OPEN},
        {"missing file", "missing.bin", 0, 0, TERMSDK_E_FILE_CUT_OPEN},
        {"a directory", "dir", 0, 0, TERMSDK_E_FILE_CUT_OPEN},
    };
    const Bytes before = pattern(2000);
    writeBytes("r.bin", before);
    fs::create_directory("dir");
    // The count is taken after the files are set up, so a difference below can only come from a
    // refused call that left a descriptor open.
    const size_t descriptors = openDescriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Zel_FileTruncateEx(c.path, c.offset, c.count), c.result);
        EXPECT_TRUE(readBytes("r.bin") == before);
        EXPECT_FALSE(fs::exists("missing.bin"));
        EXPECT_TRUE(fs::is_directory("dir"));
        EXPECT_EQ(openDescriptors(), descriptors);
        const int32_t h = Zel_FileOpen("r.bin", TERMSDK_FILE_MODE_READ);
        EXPECT_EQ(h, 0);
        Zel_FileClose(h);
    }
}

// Paths that are no regular file: a device that never reports an end of
// file, a FIFO with no writer (both would hold the call for ever if it
// tried to move their bytes). Each is refused at once with -100; nothing is
// created, no handle stays taken, and the FIFO is still a FIFO. A symbolic
// link to a regular file is cut like the file itself.
TEST_F(Files, TruncateExRefusesWhatIsNotARegularFile) {
    std::vector<std::string> paths;
#ifdef _WIN32
    paths = {"NUL", "CON"};
#else
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    // The link checks that the type is judged by the target: the link itself is an ordinary
    // directory entry, but its bytes would come from the endless device.
    fs::create_symlink("/dev/zero", "zero-link");
    paths = {"/dev/zero", "/dev/null", "fifo", "zero-link"};
#endif
    const size_t descriptors = openDescriptors();
    for (const std::string &p : paths) {
        SCOPED_TRACE(p);
        // A count of 0 would move no bytes on a real file, yet it is refused as well, so the check
        // of the file type must not depend on there being work to do.
        EXPECT_EQ(Zel_FileTruncateEx(p.c_str(), 0, 0), TERMSDK_E_FILE_CUT_OPEN);
        EXPECT_EQ(Zel_FileTruncateEx(p.c_str(), 0, 10), TERMSDK_E_FILE_CUT_OPEN);
        EXPECT_EQ(openDescriptors(), descriptors);
        const int32_t h = Zel_FileOpen("probe.bin", TERMSDK_FILE_MODE_CREATE);
        EXPECT_EQ(h, 0) << "a handle stayed taken";
        Zel_FileClose(h);
        fs::remove("probe.bin");
    }
#ifndef _WIN32
    // symlink_status does not follow links, so this looks at the entry itself and would notice if
    // the FIFO had been replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status("fifo")));
    EXPECT_EQ(fs::read_symlink("zero-link"), "/dev/zero");
    const Bytes before = pattern(1000);
    writeBytes("real.bin", before);
    fs::create_symlink("real.bin", "real-link");
    EXPECT_EQ(Zel_FileTruncateEx("real-link", 100, 10), 0);
    Bytes expected(before.begin(), before.begin() + 100);
    // Cutting 10 bytes at 100 drops bytes 100 to 109, so the tail starts again at 110.
    expected.insert(expected.end(), before.begin() + 110, before.end());
    EXPECT_TRUE(readBytes("real.bin") == expected);
    // The link must survive: the cut has to change the target in place and not put a new file
    // under the link's name.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("real-link")));
#endif
}

TEST_F(Files, TruncateExBorrowsTheLowestFreeHandleAndLeavesOthersAlone) {
    writeBytes("a.bin", text("first"));
    writeBytes("b.bin", text("second"));
    writeBytes("c.bin", pattern(600));
    ASSERT_EQ(Zel_FileOpen("a.bin", TERMSDK_FILE_MODE_READ), 0);
    ASSERT_EQ(Zel_FileOpen("b.bin", TERMSDK_FILE_MODE_READ), 1);
    // This leaves a gap below the open handle 1, so the cut must borrow slot 0. If it kept the
    // slot, the two opens at the end would not return 0 and 2.
    ASSERT_EQ(Zel_FileClose(0), 0);
    EXPECT_EQ(Zel_FileTruncateEx("c.bin", 10, 20), 0);
    EXPECT_EQ(readBytes("c.bin").size(), 580u);
    char buf[6] = {};
    // Handle 1 still reads its own file from the first byte, so the cut used neither its stream
    // nor its position.
    EXPECT_EQ(Zel_FileRead(1, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "second");
    EXPECT_EQ(Zel_FileOpen("a.bin", TERMSDK_FILE_MODE_READ), 0);
    EXPECT_EQ(Zel_FileOpen("a.bin", TERMSDK_FILE_MODE_READ), 2);
}

// ---------------------------------------------------------------- full table

TEST_F(Files, AFullTableRefusesWithoutTouchingAnything) {
    const Bytes content = pattern(3000);
    writeBytes("cut.bin", content);
    const size_t baseline = openDescriptors();
    for (int32_t i = 0; i < 256; ++i) {
        // The files stay open until the end of the test; expecting i each time shows that the
        // slots fill in order from 0 to 255.
        ASSERT_EQ(Zel_FileOpen(("h" + std::to_string(i)).c_str(), TERMSDK_FILE_MODE_WRITE), i);
    }
    const size_t full = openDescriptors();
    // Each open handle costs exactly one descriptor, which makes the later comparisons with this
    // count exact.
    EXPECT_EQ(full, baseline + 256);

    EXPECT_EQ(Zel_FileOpen("new.bin", TERMSDK_FILE_MODE_WRITE), TERMSDK_E_FILE_OPEN);
    // With a full table the missing slot is reported before the bad mode, while a null path still
    // comes first, as the next line shows.
    EXPECT_EQ(Zel_FileOpen("new.bin", 3), TERMSDK_E_FILE_OPEN);
    EXPECT_EQ(Zel_FileOpen(nullptr, TERMSDK_FILE_MODE_WRITE), TERMSDK_E_FILE_NO_PATH);
    EXPECT_FALSE(fs::exists("new.bin"));
    // This is written past the library while handle 17 has the file open. CREATE would empty an
    // existing file, so the content shows whether the refusal came before the file was opened.
    writeBytes("h17", text("kept"));
    EXPECT_EQ(Zel_FileOpen("h17", TERMSDK_FILE_MODE_CREATE), TERMSDK_E_FILE_OPEN);
    EXPECT_EQ(readBytes("h17"), text("kept"));
    EXPECT_EQ(Zel_FileTruncateEx("cut.bin", 10, 10), TERMSDK_E_FILE_CUT_OPEN);
    EXPECT_TRUE(readBytes("cut.bin") == content);
    EXPECT_EQ(openDescriptors(), full);

    // One freed slot is taken again at once, by an open or by TruncateEx.
    EXPECT_EQ(Zel_FileClose(17), 0);
    // The cut needs a slot of its own: it failed on the full table and now works with the one that
    // was freed. It must give it back, or the next open could not get 17.
    EXPECT_EQ(Zel_FileTruncateEx("cut.bin", 10, 10), 0);
    EXPECT_EQ(readBytes("cut.bin").size(), 2990u);
    EXPECT_EQ(Zel_FileOpen("again.bin", TERMSDK_FILE_MODE_WRITE), 17);
    EXPECT_EQ(openDescriptors(), full);

    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(Zel_FileClose(i), 0);
    EXPECT_EQ(openDescriptors(), baseline);
}

// ---------------------------------------------------------------- by name

TEST_F(Files, TruncateSetsTheLengthOfAnExistingFile) {
    struct Case {
        const char *name;
        bool exists;
        int32_t size;
        // A missing file must stay missing, so for that case the expected bytes are not compared.
        Bytes after;  // empty with exists == false: the file stays missing
    };
    const Case cases[] = {
        {"shorter", true, 4, text("abcd")},
        {"same length", true, 6, text("abcdef")},
        {"longer, with zero bytes", true, 9, Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0}},
        {"to nothing", true, 0, Bytes{}},
        {"negative size is ignored", true, -1, text("abcdef")},
        {"INT32_MIN is ignored", true, INT32_MIN, text("abcdef")},
        {"a missing file is not created", false, 10, Bytes{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("t.bin");
        if (c.exists) writeBytes("t.bin", text("abcdef"));
        // The call returns 0 in each case, even when it ignores the size or finds no file, so its
        // effect can only be seen in the file itself.
        EXPECT_EQ(Zel_FileTruncate("t.bin", c.size), 0);
        // Existence is checked on its own because an empty file and a missing one read the same
        // through readBytes.
        EXPECT_EQ(fs::exists("t.bin"), c.exists);
        if (c.exists) {
            EXPECT_EQ(readBytes("t.bin"), c.after);
        }
    }
    EXPECT_EQ(Zel_FileTruncate(nullptr, 0), 0);
}

TEST_F(Files, SizeExistRemoveByName) {
    writeBytes("five.bin", text("12345"));
    writeBytes("empty.bin", Bytes{});
    fs::create_directory("dir");
    struct Case {
        const char *path;
        int32_t size;
        int32_t exists;
    };
    const Case cases[] = {
        {"five.bin", 5, 1}, {"empty.bin", 0, 1}, {"dir", -1, 1},   {".", -1, 1},
        {"missing", -1, 0}, {"", -1, 0},         {nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        EXPECT_EQ(Zel_FileSize(c.path), c.size);
        EXPECT_EQ(Zel_FileExist(c.path), c.exists);
    }
}

TEST_F(Files, SizeLeavesNoDescriptorSoRemoveDeletesTheFile) {
    writeBytes("big.bin", pattern(12345));
    const size_t descriptors = openDescriptors();
    EXPECT_EQ(Zel_FileSize("big.bin"), 12345);
    // The count is needed besides the removal: POSIX systems delete a file that is still open, so
    // there a leaked descriptor would go unnoticed by the checks that follow.
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(Zel_FileRemove("big.bin"), 0);
    EXPECT_FALSE(fs::exists("big.bin"));
    EXPECT_EQ(Zel_FileExist("big.bin"), 0);
}

TEST_F(Files, RemoveReportsNothingAndKeepsDirectories) {
    fs::create_directory("dir");
    // Removal returns 0 whether or not something was deleted, so a caller who needs to know has to
    // ask Zel_FileExist afterwards. A directory stays, even an empty one.
    EXPECT_EQ(Zel_FileRemove("missing"), 0);
    EXPECT_EQ(Zel_FileRemove(nullptr), 0);
    EXPECT_EQ(Zel_FileRemove("dir"), 0);
    EXPECT_TRUE(fs::is_directory("dir"));
}

}  // namespace
