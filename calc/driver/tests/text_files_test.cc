// The output writer: line ends become CR LF, texts of any length pass through
// the buffer whole and in order, and the byte count is what reaches the file.
#include "text_files.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace calc {
namespace {

using testing::ScratchDir;

TEST(OutputWriter, LineEndsBecomeCrLfAcrossTheBuffer) {
  ScratchDir dir;
  OutputWriter out;
  ASSERT_TRUE(out.create(dir.file("out.txt")));
  // Pieces of every size around the 64 KiB buffer, line ends among them.
  std::string want;
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = '\n';
  const std::string pieces[] = {"a", "\n", "b\nc", std::string(65535, 'y'), "\n\n", big, "", "end"};
  for (const std::string& p : pieces) {
    out.write(p);
    for (char c : p) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  out.print("%d|%s\n", 42, "z");
  want += "42|z\r\n";
  EXPECT_EQ(out.position(), want.size());
  ASSERT_TRUE(out.close());
  EXPECT_EQ(dir.read("out.txt"), want);
}

TEST(OutputWriter, AppendCountsFromZeroAndKeepsWhatWasThere) {
  ScratchDir dir;
  dir.write("log.txt", "old\r\n");
  OutputWriter out;
  ASSERT_TRUE(out.openForAppend(dir.file("log.txt")));
  out.write("new\n");
  EXPECT_EQ(out.position(), 5u);
  ASSERT_TRUE(out.close());
  EXPECT_EQ(dir.read("log.txt"), "old\r\nnew\r\n");
  out.write("dropped while closed");
  EXPECT_TRUE(out.close());
  EXPECT_EQ(dir.read("log.txt"), "old\r\nnew\r\n");
}

}  // namespace
}  // namespace calc
