/*
 * Checks which argument lists are answered, how candidate paths are built and when a folder counts
 * as installed. The path tests work on a scratch tree; the last one looks at the folder of the
 * running test binary itself.
 */
#include "program_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "scratch_dir.h"

namespace platform::program {
namespace {

TEST(ProgramInfo, OnlyASoleHelpOrVersionIsAnswered) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> status;
    std::string out;
  };
  const std::string version = versionLine("tool") + "\n";
  // The cases without a status must also print nothing, since the program goes on to read those
  // arguments itself.
  const Case cases[] = {
      {{"tool", "--help"}, 0, "usage: tool X\n"},
      {{"tool", "--version"}, 0, version},
      {{"tool"}, std::nullopt, ""},
      {{"tool", "x.ass", "--help"}, std::nullopt, ""},
      {{"tool", "--help", "x.ass"}, std::nullopt, ""},
      {{"tool", "--version", "--help"}, std::nullopt, ""},
      {{"tool", "-h"}, std::nullopt, ""},
      {{"tool", "--helpx"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    const std::optional<int> status =
        answerInfoArgument(static_cast<int>(c.argv.size()), c.argv.data(), "tool", "usage: tool X\n");
    // Ends the capture begun above, so each case compares only its own output; the last argument
    // names the case when a check fails.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.argv.back();
    EXPECT_EQ(status, c.status) << c.argv.back();
  }
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(version.rfind("tool (subtitling suite) ", 0), 0u);
  // The right side has the line end but no version, so being longer proves that the version is not
  // empty.
  EXPECT_GT(version.size(), std::string("tool (subtitling suite) \n").size());
}

TEST(ProgramInfo, InstalledFilesAreFoundBesideThenRelativeToTheProgram) {
  platform::testing::ScratchDir dir("program-info");
  const std::string bin = (dir / "bin").string();
  std::filesystem::create_directories(bin);
  const std::vector<std::string> data = dataFileCandidates(bin, "img/Icon.png");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0], bin + "/img/Icon.png");
  // The second is under the data folder of an installed tree.
  const std::filesystem::path installed = std::filesystem::weakly_canonical(data[1]);
  // The path was resolved with weakly_canonical because the file does not exist; it removes the
  // ".." that follows the bin folder.
  EXPECT_EQ(installed.filename(), "Icon.png");
  EXPECT_NE(installed.string().find("/subtitling-suite/img/"), std::string::npos) << installed;

  // The trailing slash checks that joining does not double it.
  const std::vector<std::string> helpers = helperCandidates(bin + "/", "lanhaul-helper");
  ASSERT_EQ(helpers.size(), 2u);
  EXPECT_EQ(helpers[0], bin + "/lanhaul-helper");
  EXPECT_NE(helpers[1].find("/subtitling-suite/lanhaul-helper"), std::string::npos) << helpers[1];
  EXPECT_TRUE(dataFileCandidates("", "x").empty());

  // A bin folder is an installed one once the data folder sits where the
  // layout puts it.
  EXPECT_FALSE(isInstalledProgramDirectory(bin));
  // data[1] ends in "img/Icon.png", so two steps up lead to the data folder itself, the one the
  // check looks for.
  std::filesystem::create_directories(std::filesystem::path(data[1]).parent_path().parent_path());
  EXPECT_TRUE(isInstalledProgramDirectory(bin));
  EXPECT_FALSE(isInstalledProgramDirectory(""));
}

TEST(ProgramInfo, ProgramDirectoryHoldsThisTest) {
  const std::string dir = programDirectory();
  ASSERT_FALSE(dir.empty());
  // Depends on the test binary keeping this file name.
  EXPECT_TRUE(std::filesystem::exists(dir + "/platform_program_test"));
}

}  // namespace
}  // namespace platform::program
