/*
 * Checks the command-line reader with tables of argument lists and the options, file names or
 * error text each should give. readAll() runs an OptionReader to its end and collects the outcome
 * for the first two tests. The number test drives a reader by hand, since numberFromZero() works
 * on the option just read, and the last test checks the wording of fileCountError().
 */
#include "command_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framepin {
namespace {

// The false marks --scale as a flag without a value; the other two take one by default.
constexpr OptionSpec kOptions[] = {{"--line"}, {"--size"}, {"--scale", false}};

struct Read {
  std::vector<std::string> options;  // "NAME=VALUE" in the order read
  std::vector<std::string> positional;
  std::string error;
};

// Options are gathered until next() returns false, which happens both at the end and at an error,
// so error() has to be asked to tell them apart.
Read readAll(const std::vector<std::string>& args) {
  OptionReader reader(args, kOptions);
  Read r;
  while (reader.next()) r.options.push_back(reader.name() + "=" + reader.value());
  EXPECT_FALSE(reader.next()) << "next() stays false once it has stopped";
  r.error = reader.error();
  // File names are collected only from a clean run, so after an error positional stays empty
  // whatever came before it.
  if (r.error.empty()) r.positional = reader.positional();
  return r;
}

// A flag shows up as "--scale=" because readAll() joins name and value with "=" even when the
// value is empty; "--line=" with an empty value looks the same.
TEST(OptionReader, ReadsOptionsAndFileNamesInOrder) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> options;
    std::vector<std::string> positional;
  } cases[] = {
      {{}, {}, {}},
      // Both spellings, file names between them.
      {{"a", "--line", "3", "b", "--size=2x2", "c"}, {"--line=3", "--size=2x2"}, {"a", "b", "c"}},
      // The next argument is the value whatever it looks like; "=" splits at the first.
      {{"--line", "--size", "--size=a=b"}, {"--line=--size", "--size=a=b"}, {}},
      {{"--line="}, {"--line="}, {}},
      // A flag takes nothing after it.
      {{"--scale", "x"}, {"--scale="}, {"x"}},
      // Repeats are all handed on, in order.
      {{"--line", "1", "--scale", "--line=2", "--scale"},
       {"--line=1", "--scale=", "--line=2", "--scale="},
       {}},
      // One dash is no option.
      {{"-", "-x", "-line", "1"}, {}, {"-", "-x", "-line", "1"}},
  };
  for (const auto& c : cases) {
    // Each check prints its argument list, since the rows share one loop and a failure would not
    // otherwise say which row it was.
    const Read r = readAll(c.args);
    EXPECT_EQ(r.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.options, c.options) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.positional, c.positional) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionReader, StopsAtTheFirstBadOptionWithItsReason) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> before;  // the options read before it
    const char* error;
  } cases[] = {
      {{"a", "--line"}, {}, "--line needs a value"},
      {{"--line", "1", "--size"}, {"--line=1"}, "--size needs a value"},
      {{"--colour", "red"}, {}, "unknown option --colour"},
      {{"--colour=red", "--line"}, {}, "unknown option --colour"},
      {{"--lin", "1"}, {}, "unknown option --lin"},  // no abbreviations
      {{"a", "--", "b"}, {}, "unknown option --"},   // "--" ends nothing
      {{"--=x"}, {}, "unknown option --"},
      {{"--scale=yes"}, {}, "--scale takes no value"},
      {{"--scale="}, {}, "--scale takes no value"},
      {{"--line", "1", "--bogus", "--line", "2"}, {"--line=1"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    const Read r = readAll(c.args);
    EXPECT_EQ(r.error, c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.options, c.before) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionReader, NumbersFromZeroOnOrTheReason) {
  const struct {
    const char* value;
    // The accepted range ends at 2147483647, the largest 32-bit int; one more is refused rather
    // than wrapped.
    int number;  // -1: refused
  } cases[] = {
      {"0", 0},   {"17", 17}, {"2147483647", 2147483647}, {"-1", -1}, {"", -1}, {"1.5", -1}, {"+3", -1},
      {" 3", -1}, {"3x", -1}, {"2147483648", -1}};
  for (const auto& c : cases) {
    const std::vector<std::string> args = {std::string("--line=") + c.value};
    OptionReader reader(args, kOptions);
    // An assertion, because without a current option the number check below would mean nothing.
    ASSERT_TRUE(reader.next()) << c.value;
    // A start value found in no row, so a success that fails to store its number shows up.
    int n = -7;
    std::string message;
    // The name is passed without dashes, and the message is expected to show it with them.
    EXPECT_EQ(reader.numberFromZero("line", &n, &message), c.number >= 0) << c.value;
    if (c.number >= 0) {
      EXPECT_EQ(n, c.number);
      EXPECT_EQ(message, "");
    } else {
      // The refused text is quoted unchanged, so an empty value reads as not "".
      EXPECT_EQ(message, std::string("--line wants a line number from 0 on, not \"") + c.value + "\"");
    }
  }
}

// Only a count of 1 takes the singular; 0 is plural like 4. The expected names appear word for
// word.
TEST(OptionReader, FileCountErrorCountsInWords) {
  EXPECT_EQ(fileCountError("SCRIPT", 0), "expected SCRIPT, got 0 file names");
  EXPECT_EQ(fileCountError("SCRIPT", 1), "expected SCRIPT, got 1 file name");
  EXPECT_EQ(fileCountError("VIDEO, SCRIPT and OUT.ass", 4),
            "expected VIDEO, SCRIPT and OUT.ass, got 4 file names");
}

}  // namespace
}  // namespace framepin
