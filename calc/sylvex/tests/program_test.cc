// sylvex end to end: the menu choice on standard input, then the chosen
// effect over a whole script. The program works in its own directory, so a
// copy of it runs in a temporary one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dialect.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using calc::testing::crlf;
using calc::testing::readFile;
using calc::testing::writeFile;

// Runs `command` in `dir` with stdin from /dev/null; returns its exit status
// and what it printed.
int runIn(const fs::path& dir, const std::string& command, std::string& output) {
  const std::string cmd = "cd '" + dir.string() + "' && " + command + " </dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1000;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

// Golden runs of the bundled example (examples/sylvex/kara.ass): each folder
// of testdata/ holds the console answers ("answers.txt": the menu choice and
// the settings), and the expected out.ass, console text and exit status. The
// program runs as a copy in a temporary folder, started from another one.
//
// SUITE_UPDATE_GOLDEN=1 rewrites the expected files from the runs instead
// (review the difference before committing it).
class GoldenRun : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenRun, MatchesItsExpectedFilesByteForByte) {
  const fs::path source = fs::path(SUITE_SOURCE_DIR) / "tests" / "testdata" / GetParam();
  const fs::path script = fs::path(SUITE_SOURCE_DIR) / ".." / ".." / "examples" / "sylvex" / "kara.ass";
  calc::testing::ScratchDir dir;
  fs::create_directory(dir.file("prog"));
  fs::create_directory(dir.file("start"));
  fs::copy_file(SUITE_BIN_DIR "/sylvex", dir.file("prog/sylvex"));
  const std::string cmd = "cd '" + dir.file("start") + "' && ../prog/sylvex '" + script.string() + "' <'" +
                          (source / "answers.txt").string() + "' >../console.out 2>&1";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  const std::string status = std::to_string(static_cast<signed char>(WEXITSTATUS(raw))) + "\n";
  const std::string out = dir.read("prog/out.ass");
  const std::string console = dir.read("console.out");
  if (std::getenv("SUITE_UPDATE_GOLDEN")) {
    writeFile(source / "expected.ass", out);
    writeFile(source / "expected-console.txt", console);
    writeFile(source / "expected-status.txt", status);
    return;
  }
  // Compared as bytes: CR LF line ends included.
  EXPECT_TRUE(out == readFile(source / "expected.ass")) << "out.ass differs from expected.ass";
  EXPECT_EQ(console, readFile(source / "expected-console.txt"));
  EXPECT_EQ(status, readFile(source / "expected-status.txt"));
}

INSTANTIATE_TEST_SUITE_P(Effects, GoldenRun,
                         ::testing::ValuesIn(calc::testing::subfolders(SUITE_SOURCE_DIR "/tests/testdata")),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Sylvex, RunsBorderLinesInInlineCode) {
  // The blocks run after the text "x" has completed the piece "O", in pass 0
  // (every effect's header sets the font) but not in pass 1 (only "japro"
  // lines get a font there).
  const platform::testing::ScratchDir scratch("sylvex-run");
  const fs::path& dir = scratch.path();
  fs::copy_file(SUITE_BIN_DIR "/sylvex", dir / "sylvex");
  std::ofstream(dir / "in.ass", std::ios::binary)
      << "[Script Info]\nStyle: "
         "Sign,Arial,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,"
         "2,0,2,10,10,10,0\nDialogue: 0,0:00:01.00,0:00:02.00,Sign,,0000,0000,0000,,{\\k50}O{\\k50}x"
         "{%%tborderpartstart = 1}{%%BORDERLINE (0, 1)}\n";
  const std::string cmd = "printf '2\\n' | '" + (dir / "sylvex").string() + "' '" +
                          (dir / "in.ass").string() + "' >/dev/null 2>&1";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string out = readFile(dir / "out.ass");
  const int lines = countOf(out, "\r\nDialogue: 1,0:00:1.00,0:00:0.00,Sign_border,,0000,0000,0000,,{\\be1}");
  EXPECT_GT(lines, 40);
  EXPECT_EQ(lines, countOf(out, "Dialogue:"));
}

TEST(Sylvex, WorksInItsOwnDirectoryWithScriptsNamedWhereTheUserStands) {
  calc::testing::ScratchDir dir;
  fs::create_directory(dir.file("prog"));
  fs::copy_file(SUITE_BIN_DIR "/sylvex", dir.file("prog/sylvex"));
  dir.write("here.ass", "[Script Info]\nDialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n");
  dir.write("prog/incbin.txt", "; beside the program\n");
  std::string out;
  EXPECT_EQ(runIn(dir.path(), "prog/sylvex here.ass", out), 1);
  // Without input the menu picks the first effect, whose header measures in
  // the line's style, which this script lacks.
  EXPECT_NE(out.find("\n.\nno style found: K\n\n\nDone.\n"), std::string::npos) << out;
  EXPECT_EQ(dir.read("prog/out.ass"), crlf("[Script Info]\n; beside the program\n"));
  EXPECT_FALSE(dir.exists("out.ass"));

  // Without a script it reads "src.txt" beside itself, not where it was started.
  dir.write("src.txt", "; where the user stands\n");
  dir.write("prog/src.txt", "; beside the program\n");
  out.clear();
  EXPECT_EQ(runIn(dir.path(), "prog/sylvex", out), 1);
  EXPECT_EQ(dir.read("prog/out.ass"), crlf("; beside the program\n; beside the program\n"));
}

// Installed (its data folder beside its bin folder) it writes nothing beside
// itself, even for a user who could: it works where it was started.
TEST(Sylvex, AnInstalledCopyWorksInTheCurrentFolder) {
  calc::testing::ScratchDir dir;
  fs::create_directories(dir.file("usr/bin"));
  fs::create_directories(dir.file("usr/share/subtitling-suite"));
  fs::create_directory(dir.file("work"));
  fs::copy_file(SUITE_BIN_DIR "/sylvex", dir.file("usr/bin/sylvex"));
  dir.write("usr/bin/src.txt", "; beside the program\n");
  dir.write("work/src.txt", "; where the user stands\n");
  dir.write("work/incbin.txt", "; appended\n");
  std::string out;
  EXPECT_EQ(runIn(dir.file("work"), "../usr/bin/sylvex", out), 1) << out;
  EXPECT_EQ(dir.read("work/out.ass"), crlf("; where the user stands\n; appended\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("usr/bin")), fs::directory_iterator()), 2);

  // A failure names the folder it worked in.
  fs::remove(dir.file("work/out.ass"));
  fs::create_directory(dir.file("work/out.ass"));
  out.clear();
  EXPECT_EQ(runIn(dir.file("work"), "../usr/bin/sylvex", out), -1);
  EXPECT_NE(out.find("Cannot create the output file out.ass in the folder " + dir.file("work") + ": "),
            std::string::npos)
      << out;
}

}  // namespace
