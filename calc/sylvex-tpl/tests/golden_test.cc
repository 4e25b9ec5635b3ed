// Whole runs of sylvex-tpl: each folder of testdata/ holds an input script
// ("input.ass"), template files and whatever else the run reads, and the
// expected out.ass (byte for byte, CR LF line ends included), console text
// after the banner and exit status. The program runs in a temporary copy of
// the folder with no console input.
//
// SUITE_UPDATE_GOLDEN=1 rewrites the expected files from the runs instead
// (review the difference before committing it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dialect.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using calc::testing::readFile;
using calc::testing::writeFile;

bool isExpected(const fs::path& p) {
  return p.filename().string().rfind("expected", 0) == 0;
}

struct RunResult {
  int status;
  std::string console;
};

// Runs sylvex-tpl in `dir` with `args`, stdin from /dev/null, stdout captured.
RunResult runProgram(const fs::path& dir, const std::string& args) {
  const std::string cmd =
      "cd '" + dir.string() + "' && '" SUITE_BIN_DIR "/sylvex-tpl' " + args + " </dev/null >console.out 2>&1";
  const int raw = std::system(cmd.c_str());
  RunResult r{WIFEXITED(raw) ? static_cast<signed char>(WEXITSTATUS(raw)) : -100,
              readFile(dir / "console.out")};
  fs::remove(dir / "console.out");
  return r;
}

class GoldenRun : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenRun, MatchesItsExpectedFiles) {
  const fs::path source = fs::path(SUITE_SOURCE_DIR) / "tests" / "testdata" / GetParam();
  const platform::testing::ScratchDir scratch("golden");
  const fs::path& dir = scratch.path();
  for (const auto& e : fs::directory_iterator(source))
    if (!isExpected(e.path())) fs::copy(e.path(), dir / e.path().filename());

  const RunResult r = runProgram(dir, "input.ass");
  const std::string out = readFile(dir / "out.ass");
  const std::string_view banner = calc::traits(calc::Dialect::kSylvexTpl).banner;
  ASSERT_EQ(r.console.substr(0, banner.size()), banner);
  const std::string console = r.console.substr(banner.size());
  if (std::getenv("SUITE_UPDATE_GOLDEN")) {
    writeFile(source / "expected.ass", out);
    writeFile(source / "expected-console.txt", console);
    writeFile(source / "expected-status.txt", std::to_string(r.status) + "\n");
  } else {
    // Compared as bytes: CR LF line ends included.
    EXPECT_EQ(out, readFile(source / "expected.ass"));
    EXPECT_EQ(console, readFile(source / "expected-console.txt"));
    EXPECT_EQ(std::to_string(r.status) + "\n", readFile(source / "expected-status.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenRun,
                         ::testing::ValuesIn(calc::testing::subfolders(SUITE_SOURCE_DIR "/tests/testdata")),
                         [](const auto& info) { return info.param; });

TEST(SylvexTpl, WithoutAScriptItCreatesAnEmptyOutputAndEndsWithMinus1) {
  calc::testing::ScratchDir dir;
  const RunResult r = runProgram(dir.path(), "");
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.console.find("No input file."), std::string::npos);
  EXPECT_TRUE(dir.exists("out.ass"));
  EXPECT_EQ(dir.read("out.ass"), "");
}

}  // namespace
