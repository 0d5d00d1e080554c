// termsim's records of its sales in the work directory: the receipts file
// and the transaction log.
//
// Choices of this implementation:
// - A record is appended in one write() to a file opened O_APPEND (created
//   0600). A write that fails part-way (a full disk, a file size limit) is
//   undone: the file is cut back to where it stood, so no record is ever
//   kept half-written, and the caller learns that the record is lost.
// - The transaction log is kept to a size: when it has grown to the cap or
//   past it, it is renamed to "transaction.log.1" (replacing an older one)
//   and the library starts a new one with its next line. The check runs at
//   start and between sales, so a log may pass the cap by one sale's lines.
#pragma once

#include <cstdint>
#include <string>

namespace termsim {

// The default cap of transaction.log: 16 MiB.
constexpr uint64_t kDefaultLogCap = 16ull << 20;

// Appends text to path in one write; false with the reason when it could
// not be written whole (the file is then as it was).
bool appendRecord(const std::string &path, const std::string &text, std::string &error);

// Moves the log at path to path + ".1" when it holds cap bytes or more;
// true when it moved it. A log that cannot be moved stays (and grows).
bool capLog(const std::string &path, uint64_t cap);

// "16M", "512K", "1G" or a number of bytes: 4 KiB to 1 TiB; false otherwise.
bool parseByteSize(const std::string &text, uint64_t &out);

}  // namespace termsim
