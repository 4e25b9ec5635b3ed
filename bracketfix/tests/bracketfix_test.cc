/*
 * Checks the in-place repair at two levels: repairFile called directly on scratch files, and the
 * built program run through a shell. Small inputs are compared with hand-written bytes, and a
 * large random one with a plain in-memory scan that knows nothing of blocks. Because the block
 * size must not affect the result, the same input is repaired at several sizes, and the file is
 * written afresh before each run since a repair overwrites it.
 */
#include "bracketfix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The scan told step by step, one unit at a time, through a stdio stream.
Bytes referenceRepair(Bytes b) {
  size_t i = 0;
  // A last odd byte never forms a unit, so the loop ends before it and it stays as it was.
  while (i + 2 <= b.size()) {
    if (b[i] == 0x81 && b[i + 1] == 0x00) {
      if (i + 4 <= b.size() && b[i + 3] == 0x00 && b[i + 2] == 0x75) {
        b[i] = 0x20, b[i + 1] = 0x00, b[i + 2] = 0x0C, b[i + 3] = 0x30;
      } else if (i + 4 <= b.size() && b[i + 3] == 0x00 && b[i + 2] == 0x76) {
        b[i] = 0x0D, b[i + 1] = 0x30, b[i + 2] = 0x20, b[i + 3] = 0x00;
      }
      // Four bytes are skipped even without a match, because the partner is consumed either way.
      // This may carry i past the end, which just ends the loop.
      i += 4;
    } else {
      i += 2;
    }
  }
  return b;
}

class TempDir {
 public:
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  platform::testing::ScratchDir dir_{"bracketfix-test"};
};

void writeBytes(const fs::path& p, const Bytes& b) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before a repair opens it. Earlier content is truncated.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators take raw bytes; formatted extraction would skip those that look like
  // white space.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Case {
  const char* name;
  Bytes in;
  Bytes out;
};

class EdgeCases : public ::testing::TestWithParam<Case> {};

TEST_P(EdgeCases, RepairsExactlyTheExpectedUnits) {
  const Case& c = GetParam();
  TempDir dir;
  // Blocks of 4 and 6 bytes hold two and three units, so even these short inputs cross block
  // boundaries; the default size takes each in one read.
  for (size_t block : {size_t{4}, size_t{6}, bracketfix::kDefaultBlockSize}) {
    fs::path f = dir.file("t.txt");
    writeBytes(f, c.in);
    bracketfix::Outcome r = bracketfix::repairFile(f.c_str(), block);
    ASSERT_EQ(r.status, bracketfix::Status::ok);
    EXPECT_EQ(readBytes(f), c.out) << "block " << block;
    // Holds the reference scan to the hand-written table too, which is what lets the large test
    // rely on it.
    EXPECT_EQ(readBytes(f), referenceRepair(c.in)) << "block " << block;
  }
}

// Bytes are listed low byte first, two to a unit. In HighByteMustBeZero the first U+0081 consumes
// U+0175 without a match, and the next unit is U+0181, which starts no pair.
const Case kCases[] = {
    {"OpenThenClose", {0x81, 0, 0x75, 0, 0x81, 0, 0x76, 0}, {0x20, 0, 0x0C, 0x30, 0x0D, 0x30, 0x20, 0}},
    {"InsideText", {'a', 0, 0x81, 0, 0x75, 0, 'b', 0}, {'a', 0, 0x20, 0, 0x0C, 0x30, 'b', 0}},
    // The second U+0081 is the first one's partner, so the "u" after it stays.
    {"PartnerConsumed", {0x81, 0, 0x81, 0, 0x75, 0}, {0x81, 0, 0x81, 0, 0x75, 0}},
    {"OddOffsetNotFound", {'a', 0x81, 0, 0x75, 0, 0}, {'a', 0x81, 0, 0x75, 0, 0}},
    {"LastUnit", {'a', 0, 0x81, 0}, {'a', 0, 0x81, 0}},
    {"FollowedByOneByte", {0x81, 0, 0x75}, {0x81, 0, 0x75}},
    {"TrailingOddByteKept", {0x81, 0, 0x76, 0, 0x81}, {0x0D, 0x30, 0x20, 0, 0x81}},
    {"ByteOrderMarkStays", {0xFF, 0xFE, 0x81, 0, 0x76, 0}, {0xFF, 0xFE, 0x0D, 0x30, 0x20, 0}},
    {"HighByteMustBeZero", {0x81, 0, 0x75, 0x01, 0x81, 0x01, 0x75, 0}, {0x81, 0, 0x75, 0x01, 0x81, 0x01, 0x75, 0}},
    {"NothingToDo", {'h', 0, 'i', 0, '\n', 0}, {'h', 0, 'i', 0, '\n', 0}},
    {"Empty", {}, {}},
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Bracketfix, EdgeCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bracketfix, SequenceStraddlingBlockBoundaryIsFound) {
  // With 8-byte blocks the U+0081 unit ends the first block and "u" starts the next.
  Bytes in = {'a', 0, 'b', 0, 'c', 0, 0x81, 0, 0x75, 0, 'd', 0};
  TempDir dir;
  fs::path f = dir.file("t.txt");
  writeBytes(f, in);
  // The first scan stops at byte 6, so the second read starts there and sees the whole pair 81 00
  // 75 00.
  bracketfix::Outcome r = bracketfix::repairFile(f.c_str(), 8);
  ASSERT_EQ(r.status, bracketfix::Status::ok);
  EXPECT_EQ(r.repaired, 1u);
  EXPECT_EQ(readBytes(f), (Bytes{'a', 0, 'b', 0, 'c', 0, 0x20, 0, 0x0C, 0x30, 'd', 0}));
}

TEST(Bracketfix, LargeFileMatchesReferenceAtEveryBlockSize) {
  // Dense in 0x81/0x00/0x75/0x76 so that every kind of straddle occurs many times.
  std::mt19937 rng(7);
  const uint8_t alphabet[] = {0x81, 0x00, 0x75, 0x76, 0x41};
  // The odd length leaves a trailing byte, and the size exceeds three default blocks, so that size
  // needs several reads as well.
  Bytes in(3 * 1024 * 1024 + 1);
  for (auto& b : in) b = alphabet[rng() % 5];
  Bytes expected = referenceRepair(in);
  // Guards against an input with nothing to repair, which would let the comparisons below pass
  // trivially.
  ASSERT_NE(expected, in);

  TempDir dir;
  for (size_t block : {size_t{4}, size_t{10}, size_t{4096}, size_t{65538}, bracketfix::kDefaultBlockSize}) {
    fs::path f = dir.file("big.txt");
    writeBytes(f, in);
    bracketfix::Outcome r = bracketfix::repairFile(f.c_str(), block);
    ASSERT_EQ(r.status, bracketfix::Status::ok);
    Bytes got = readBytes(f);
    ASSERT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == expected) << "block " << block;
  }
}

TEST(Bracketfix, UnopenableFileIsReportedAndUntouched) {
  TempDir dir;
  bracketfix::Outcome r = bracketfix::repairFile(dir.file("missing.txt").c_str());
  EXPECT_EQ(r.status, bracketfix::Status::openFailed);
  // The failed open must not have created the file.
  EXPECT_FALSE(fs::exists(dir.file("missing.txt")));

  if (geteuid() != 0) {  // root opens read-only files anyway
    fs::path ro = dir.file("ro.txt");
    writeBytes(ro, {0x81, 0, 0x75, 0});
    // The repair opens for reading and writing at once, so a missing write permission already
    // fails the open.
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(bracketfix::repairFile(ro.c_str()).status, bracketfix::Status::openFailed);
    EXPECT_EQ(readBytes(ro), (Bytes{0x81, 0, 0x75, 0}));
  }
}

TEST(Bracketfix, OnlyRegularFilesAreRepaired) {
  // A device never ends and a pipe blocks: both are refused at once, untouched.
  TempDir dir;
  fs::path fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo.string()}) {
    bracketfix::Outcome r = bracketfix::repairFile(path.c_str());
    EXPECT_EQ(r.status, bracketfix::Status::notAFile) << path;
    EXPECT_EQ(r.repaired, 0u) << path;
  }
  // Joining an empty name yields the directory itself. Opening it for writing fails, so the
  // regular-file check is never reached.
  EXPECT_EQ(bracketfix::repairFile(dir.file("").c_str()).status,
            bracketfix::Status::openFailed);  // a directory
}

// Runs the real program and returns its standard output and exit status.
std::pair<std::string, int> runProgram(const std::string& args) {
  // The arguments go to the shell unquoted, so they must hold nothing it would split or expand.
  // Error messages are dropped and only standard output is compared.
  std::string cmd = std::string(SUITE_BIN_DIR) + "/bracketfix " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  // A program ended by a signal has no exit status and gives -1, which no expectation here
  // matches.
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

TEST(BracketfixProgram, GreetsRepairsAndExitsZero) {
  TempDir dir;
  fs::path f = dir.file("t.txt");
  writeBytes(f, {0x81, 0, 0x75, 0});

  EXPECT_EQ(runProgram(""), (std::pair<std::string, int>{"Hello World!\n", 0}));
  // A missing file still exits with 0; the complaint goes to standard error.
  EXPECT_EQ(runProgram(dir.file("missing.txt").string()), (std::pair<std::string, int>{"Hello World!\n", 0}));
  EXPECT_EQ(runProgram(f.string()), (std::pair<std::string, int>{"Hello World!\n", 0}));
  EXPECT_EQ(readBytes(f), (Bytes{0x20, 0, 0x0C, 0x30}));
  EXPECT_EQ(runProgram("/dev/zero"), (std::pair<std::string, int>{"Hello World!\n", 0}));
}

}  // namespace
