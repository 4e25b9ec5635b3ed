// sylvex end to end on the bundled example: the menu choice on standard
// input, then the chosen effect over the whole script. The program works in
// its own directory, so a copy of it runs in a temporary one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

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

// Every "\n" of `text` as CR LF, as the output files hold it.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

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

TEST(Sylvex, RunsEachEffectOnTheExample) {
  // The example's two karaoke lines have 16 and 21 characters (blanks
  // included); each translation line gives one event.
  constexpr int kCharacters = 37, kTranslations = 2;
  const struct {
    const char* input;
    const char* effect;
    int eventsPerCharacter;
  } cases[] = {{"0\n\n\n", "Snowflocks", 8}, {"4\n", "InBump", 6}, {"2x\n", "Fontscale", 1}};

  const platform::testing::ScratchDir scratch("sylvex-run");
  const fs::path& dir = scratch.path();
  fs::copy_file(SUITE_BIN_DIR "/sylvex", dir / "sylvex");
  const fs::path script = fs::path(SUITE_SOURCE_DIR) / ".." / ".." / "examples" / "sylvex" / "kara.ass";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    const std::string cmd = "cd / && printf '" + std::string(c.input) + "' | '" + (dir / "sylvex").string() +
                            "' '" + script.string() + "' >'" + (dir / "console.out").string() + "' 2>&1";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string console = readFile(dir / "console.out");
    // The menu comes before the banner; the run ends as usual.
    EXPECT_EQ(console.rfind("\nHelp:\n", 0), 0u);
    const size_t banner = console.find(calc::traits(calc::Dialect::kSylvex).banner);
    EXPECT_GT(banner, console.find("FX Idea by:"));
    EXPECT_NE(banner, std::string::npos);
    EXPECT_NE(console.find("\n\nDone.\n"), std::string::npos);

    const std::string out = readFile(dir / "out.ass");
    EXPECT_EQ(countOf(out, "\r\nDialogue: "), kTranslations + kCharacters * c.eventsPerCharacter);
    EXPECT_EQ(countOf(out, ",engsub,OP,"), kTranslations);
    EXPECT_EQ(countOf(out, "Sign,OP"), 0);
  }
}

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

}  // namespace
