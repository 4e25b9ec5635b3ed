// bracketfix: repairs, in place, the corner brackets of a UTF-16LE text file
// whose Shift-JIS pairs 0x81 0x75 and 0x81 0x76 were widened byte by byte.
//
// The file is a sequence of 16-bit little-endian units from offset 0. The unit
// pair U+0081 U+0075 becomes U+0020 U+300C (space, opening bracket) and
// U+0081 U+0076 becomes U+300D U+0020 (closing bracket, space). A U+0081 unit
// always consumes the unit after it, matched or not. The file's length never
// changes and only the repaired units are written; a trailing odd byte stays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bracketfix {

enum class Status {
  ok,
  openFailed,  // nothing was read or written
  notAFile,    // not a regular file (a directory, a device, a pipe): left alone
  ioError,     // a read or write failed part way; units before it may be repaired
};

struct Outcome {
  Status status = Status::ok;
  int errorNumber = 0;    // errno of the failure, 0 on success
  uint64_t repaired = 0;  // number of unit pairs rewritten
};

// Block size for reads; large so that a big file costs few system calls.
inline constexpr size_t kDefaultBlockSize = size_t{1} << 20;

// Repairs the file at `path` in place. Only a regular file is repaired: a
// device such as /dev/zero never ends and a pipe cannot be written back.
// `blockSize` must be even and at least 4 (smaller or odd values are raised to
// the next valid size); it only changes how the file is read, never the
// result.
Outcome repairFile(const char* path, size_t blockSize = kDefaultBlockSize);

// Repairs the units of data[0, n) in memory, as if they started at an even
// offset of the file. With `atEnd` false, a U+0081 unit in the last two bytes
// is left for the caller to rescan with the bytes that follow. Returns the
// number of bytes fully scanned; [*dirtyBegin, *dirtyEnd) spans what changed
// (empty when nothing did) and *repaired grows by the pairs rewritten.
size_t repairBlock(uint8_t* data, size_t n, bool atEnd, size_t* dirtyBegin, size_t* dirtyEnd,
                   uint64_t* repaired);

}  // namespace bracketfix
