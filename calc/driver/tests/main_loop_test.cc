// The scripter main loop: inputs, header copy, passes, split mode, the
// closing steps and the exit statuses.
#include "main_loop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace calc {
namespace {

using testing::fileExists;
using testing::Harness;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// Every "\n" of `text` as CR LF, as the output files hold it.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

int countOf(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

TEST(MainLoop, WithoutInputTheOutputIsCreatedEmpty) {
  ScratchDir dir;
  Harness h;
  EXPECT_EQ(runScripter(h.ctx, {}), kStatusNoInput);
  EXPECT_TRUE(fileExists("out.ass"));
  EXPECT_EQ(readFile("out.ass"), "");
  EXPECT_EQ(h.console.text(), std::string(h.ctx.traits.banner) + "No input file.");
  EXPECT_EQ(h.console.keyWaits(), 1);
}

TEST(MainLoop, CopiesHeaderDropsCommentsAndAppendsIncbin) {
  ScratchDir dir;
  writeFile("src.txt",
            "[Script Info]\r\nTitle: t\r\n\r\n[V4+ Styles]\r\n"
            "Style: Kara,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,"
            "10,10,10,1\r\n"
            "[Events]\r\nComment: 0,0:00:00.00,0:00:01.00,Kara,,0,0,0,,note\r\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,Kara,,0,0,0,,{\\k10}a\r\nlast line without end");
  writeFile("incbin.txt", "Dialogue: 0,0:00:05.00,0:00:06.00,Kara,,0,0,0,,kept\r\n");
  Harness h;
  EXPECT_EQ(runScripter(h.ctx, {}), kStatusDone);
  EXPECT_EQ(
      readFile("out.ass"),
      crlf("[Script Info]\nTitle: t\n\n[V4+ Styles]\n"
           "Style: Kara,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,"
           "10,10,10,1\n"
           "[Events]\nlast line without endDialogue: 0,0:00:05.00,0:00:06.00,Kara,,0,0,0,,kept\n"));
  ASSERT_EQ(h.ctx.styles.size(), 1u);
  EXPECT_EQ(h.ctx.styles[0].name, "Kara");
  EXPECT_EQ(h.console.text(), std::string(h.ctx.traits.banner) + ".\n\nDone.\n");
  EXPECT_EQ(h.console.keyWaits(), 1);
}

TEST(MainLoop, GeneratedTextAndLaterHeaderLinesKeepTheirPlaces) {
  ScratchDir dir;
  writeFile("in.ass",
            "[Events]\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}ka{\\k10}ra\n"
            "; between\n"
            "Dialogue: 0,0:00:03.00,0:00:04.00,K,,0,0,0,,{\\k10}to\n");
  Harness h(Dialect::kSylvexTpl, 2);
  h.onRun = [](RunContext& c, const std::string& name) {
    c.out.print("%s:%s;", name.c_str(), c.syllable.piece.c_str());
  };
  EXPECT_EQ(runScripter(h.ctx, {{"in.ass"}}), kStatusDone);
  EXPECT_EQ(readFile("out.ass"),
            crlf("[Events]\n"
                 "p0h.txt:;p0.txt:ka;p0.txt:ra;p1h.txt:ra;p1.txt:ka;p1.txt:ra;"
                 "; between\n"
                 "p0h.txt:ra;p0.txt:to;p1h.txt:to;p1.txt:to;"));  // the last piece stays until the next
}

TEST(MainLoop, PassPredicateDecidesThePassesUpTo256) {
  ScratchDir dir;
  writeFile("in.ass", "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n");
  Harness none(Dialect::kSylvexTpl, 0);
  EXPECT_EQ(runScripter(none.ctx, {{"in.ass"}}), kStatusDone);
  EXPECT_TRUE(none.runs.empty());
  EXPECT_EQ(readFile("out.ass"), "");  // the line itself is never copied

  Harness all(Dialect::kSylvexTpl, 100000);
  EXPECT_EQ(runScripter(all.ctx, {{"in.ass"}}), kStatusDone);
  ASSERT_EQ(all.runs.size(), 2u * kMaxPasses);
  EXPECT_EQ(all.runs.back().name, "p255.txt");
}

TEST(MainLoop, SecondArgumentIsTheScriptWhenItOpens) {
  ScratchDir dir;
  writeFile("a.ass", "from a\n");
  writeFile("b.ass", "from b\n");
  writeFile("split", "from split\n");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // of out.ass, or of out_000.ass in split mode
    bool split;
  } cases[] = {
      {{"a.ass", "b.ass"}, "from b\n", false},
      {{"a.ass", "missing"}, "from a\n", false},
      // Split mode depends on the first argument alone; the script falls back to it.
      {{"split", "missing"}, "from split\n", true},
      {{"split", "b.ass"}, "from b\n", true},
      {{"split"}, "from split\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::filesystem::remove("out.ass");
    std::filesystem::remove("out_000.ass");
    Harness h;
    EXPECT_EQ(runScripter(h.ctx, {c.args}), kStatusDone);
    EXPECT_EQ(readFile(c.split ? "out_000.ass" : "out.ass"), crlf(c.output));
    EXPECT_EQ(fileExists("out_000.ass"), c.split);
  }
}

TEST(MainLoop, SplitModeStartsAPartWithTheHeaderCopyPast3MiB) {
  ScratchDir dir;
  std::string script = "[Script Info]\nTitle: split\nComment: dropped\n[Events]\n";
  const int lines = 3500;
  for (int i = 0; i < lines; ++i) script += "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n";
  script += "; tail header\n";
  writeFile("in.ass", script);
  Harness h;
  const std::string event(1022, 'x');  // 1,024 bytes a line with its CR LF
  h.onRun = [&](RunContext& c, const std::string& name) {
    if (name == "p0.txt") c.out.write(event + "\n");
  };
  ASSERT_EQ(runScripter(h.ctx, {{"split", "in.ass"}}), kStatusDone);

  const std::string header = crlf("[Script Info]\nTitle: split\n[Events]\n");
  const std::string part0 = readFile("out_000.ass"), part1 = readFile("out_001.ass");
  // The part ends with the first line whose output passes the threshold.
  EXPECT_GT(part0.size(), kSplitThreshold);
  EXPECT_LE(part0.size(), kSplitThreshold + 1024);
  EXPECT_EQ(part0.substr(0, header.size()), header);
  EXPECT_EQ(part0.size() % 1024, header.size() % 1024);
  const std::string headerCopy = crlf("[Script Info]\n\nTitle: split\n\n[Events]\n\n");
  ASSERT_GT(part1.size(), headerCopy.size());
  EXPECT_EQ(part1.substr(0, headerCopy.size()), headerCopy);
  EXPECT_EQ(part1.substr(part1.size() - 15), crlf("; tail header\n"));
  EXPECT_FALSE(fileExists("out_002.ass"));
  EXPECT_EQ(countOf(part0 + part1, event), lines);
  EXPECT_FALSE(fileExists("out.ass"));
  EXPECT_EQ(readFile("addfile.vcf"),
            crlf("VirtualDub.video.filters.Clear();\n"
                 "VirtualDub.video.filters.Add(\"TextSub 2.23\");\n"
                 "VirtualDub.video.filters.instance[0].Config(\"out_000.ass\", 1, \"25.00000\");\n"
                 "VirtualDub.video.filters.Add(\"TextSub 2.23\");\n"
                 "VirtualDub.video.filters.instance[1].Config(\"out_001.ass\", 1, \"25.00000\");\n"));
}

TEST(MainLoop, AHeaderCopyBeyondTheThresholdDoesNotStartAPartPerLine) {
  ScratchDir dir;
  std::string script;
  for (int i = 0; i < 40000; ++i)
    script += "; header line " + std::to_string(i) + std::string(80, '.') + "\n";  // 4 MB
  for (int i = 0; i < 200; ++i) script += "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n";
  writeFile("in.ass", script);
  Harness h;
  h.onRun = [](RunContext& c, const std::string& name) {
    if (name == "p0.txt") c.out.write(std::string(100, 'e') + "\n");
  };
  ASSERT_EQ(runScripter(h.ctx, {{"split", "in.ass"}}), kStatusDone);
  EXPECT_GT(readFile("out_000.ass").size(), kSplitThreshold);
  EXPECT_TRUE(fileExists("out_001.ass"));  // the first line after the long header opens a part
  EXPECT_FALSE(fileExists("out_002.ass"));
  EXPECT_EQ(countOf(readFile("out_001.ass"), std::string(100, 'e')), 200);
}

TEST(MainLoop, KaraokeTextThatDoesNotParseEndsTheRunWithMinus2) {
  ScratchDir dir;
  writeFile("in.ass",
            "[Events]\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}ok\n"
            "Dialogue: 0,0:00:03.00,0:00:04.00,K,,0,0,0,,a}b\n"
            "after\n");
  writeFile("incbin.txt", "never\n");
  Harness h;
  h.onRun = [](RunContext& c, const std::string& name) {
    if (name == "p0.txt") c.out.write(c.syllable.piece + "\n");
  };
  EXPECT_EQ(runScripter(h.ctx, {{"in.ass"}}), kStatusBadKaraoke);
  EXPECT_EQ(readFile("out.ass"), crlf("[Events]\nok\n"));  // what was written stays
  EXPECT_EQ(h.console.text(),
            std::string(h.ctx.traits.banner) + "..\n\n-= inError: parse error\n-= at:}\n-= line:a}b");
  EXPECT_EQ(h.console.keyWaits(), 1);  // the report's own; no "Done." wait
}

TEST(MainLoop, UnreadableDialogueLinesAreSkippedWithTheirLineNumber) {
  ScratchDir dir;
  writeFile("in.ass",
            "[Events]\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K\n"
            "Dialogue: 0,x,0:00:02.00,K,,0,0,0,,{\\k10}a\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}b\n");
  Harness h;
  EXPECT_EQ(runScripter(h.ctx, {{"in.ass"}}), kStatusDone);
  const std::string& text = h.console.text();
  EXPECT_NE(text.find("\nline 2: not a readable Dialogue line"), std::string::npos) << text;
  EXPECT_NE(text.find("\nline 3: not a readable Dialogue line"), std::string::npos) << text;
  EXPECT_EQ(countOf(text.substr(h.ctx.traits.banner.size()), "."), 2)
      << text;  // the line expanded, and "Done."
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.runs[1].piece, "b");
  EXPECT_EQ(readFile("out.ass"), crlf("[Events]\n"));
}

TEST(MainLoop, LongLinesAreReadWhole) {
  ScratchDir dir;
  const std::string longHeader = "; " + std::string(10000, 'h');
  std::string kara;
  for (int i = 0; i < 900; ++i) kara += "{\\k1}ab";  // 6,300 bytes of karaoke text
  writeFile("in.ass", longHeader + "\nDialogue: 0,0:00:01.00,0:00:09.00,K,,0,0,0,," + kara + "\n");
  Harness h;
  EXPECT_EQ(runScripter(h.ctx, {{"in.ass"}}), kStatusDone);
  EXPECT_EQ(readFile("out.ass"), crlf(longHeader + "\n"));
  EXPECT_EQ(h.runs.size(), 1u + 900u);
  EXPECT_NEAR(h.runs.back().tend, 1 + 9.0, 1e-9);
}

TEST(MainLoop, AnOutputThatCannotBeCreatedIsReported) {
  ScratchDir dir;
  writeFile("in.ass", "x\n");
  std::filesystem::create_directory("out.ass");
  Harness h;
  EXPECT_EQ(runScripter(h.ctx, {{"in.ass"}}), kStatusNoInput);
  EXPECT_NE(h.console.text().find("\nCannot create the output file out.ass: Is a directory\n"),
            std::string::npos)
      << h.console.text();
  EXPECT_EQ(h.console.keyWaits(), 1);

  std::filesystem::create_directory("addfile.vcf");
  Harness s;
  EXPECT_EQ(runScripter(s.ctx, {{"split", "in.ass"}}), kStatusNoInput);
  EXPECT_NE(s.console.text().find("Cannot create the output file addfile.vcf"), std::string::npos);
}

TEST(MainLoop, TwoRunsInOneProcessStartFresh) {
  ScratchDir dir;
  writeFile(
      "in.ass",
      "Style: K,Arial,20,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,0,0,0,0,100,100,0,0,1,2,2,2,1,1,1,1\n"
      "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a {\\k10}b\n");
  std::string first;
  for (int run = 0; run < 2; ++run) {
    Harness h;
    h.onRun = [](RunContext& c, const std::string& name) {
      if (name == "p0.txt")
        c.out.print("%s %d %d;", c.syllable.piece.c_str(), c.passState.sinceSpace, c.passState.index);
    };
    EXPECT_EQ(runScripter(h.ctx, {{"in.ass"}}), kStatusDone);
    EXPECT_EQ(h.ctx.styles.size(), 1u);
    if (run == 0)
      first = readFile("out.ass");
    else
      EXPECT_EQ(readFile("out.ass"), first);
  }
  EXPECT_EQ(first.substr(first.find('\n') + 1), "a  0 0;b 1 1;");
}

TEST(MainLoop, SylvexReadsPlayResAndTheRunKeepsItsFilesInItsFolder) {
  ScratchDir dir;
  std::filesystem::create_directory("prog");
  writeFile("in.ass", "PlayResX: 1280\nPlayResY: 720\n");
  writeFile("prog/incbin.txt", "; from the folder\n");
  Harness sylvex(Dialect::kSylvex);
  sylvex.ctx.folder = dir.path() + "/prog";
  // The script path names a file where the process stands; the process stays there.
  EXPECT_EQ(runScripter(sylvex.ctx, {{"in.ass"}}), kStatusDone);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.path()));
  EXPECT_EQ(sylvex.ctx.playResX, 1280);
  EXPECT_EQ(sylvex.ctx.playResY, 720);
  EXPECT_EQ(readFile("prog/out.ass"), crlf("PlayResX: 1280\nPlayResY: 720\n; from the folder\n"));
  EXPECT_FALSE(fileExists("out.ass"));

  Harness tpl(Dialect::kSylvexTpl);
  EXPECT_EQ(runScripter(tpl.ctx, {{"in.ass"}}), kStatusDone);
  EXPECT_EQ(tpl.ctx.playResX, 640);
  EXPECT_EQ(readFile("out.ass"), crlf("PlayResX: 1280\nPlayResY: 720\n"));
}

// Runs a program with stdin from /dev/null; returns its exit status and output.
int runProgram(const std::string& program, const std::vector<std::string>& args, std::string& output) {
  std::string cmd = program;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " </dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1000;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  int status = ::pclose(p);
  return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
}

TEST(Programs, ExitStatusesAndTheDirectoryTheyWorkIn) {
  ScratchDir dir;
  std::string out;
  EXPECT_EQ(runProgram(SUITE_BIN_DIR "/sylvex-tpl", {}, out), -1);
  EXPECT_NE(out.find("No input file."), std::string::npos);
  EXPECT_TRUE(fileExists("out.ass"));

  // sylvex works in its own directory; a relative script path still names the
  // file where the user stood.
  std::filesystem::create_directory("prog");
  std::filesystem::copy_file(SUITE_BIN_DIR "/sylvex", "prog/sylvex");
  writeFile("here.ass", "[Script Info]\nDialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n");
  out.clear();
  EXPECT_EQ(runProgram("prog/sylvex", {"here.ass"}, out), 1);
  // Without input the menu picks the first effect, whose header measures in
  // the line's style, which this script lacks.
  EXPECT_NE(out.find("\n.\nno style found: K\n\n\nDone.\n"), std::string::npos) << out;
  EXPECT_EQ(readFile("prog/out.ass"), crlf("[Script Info]\n"));

  writeFile("ok.ass", "[Script Info]\n");
  out.clear();
  EXPECT_EQ(runProgram(dir.path() + "/prog/sylvex", {dir.path() + "/ok.ass"}, out), 1);
  EXPECT_NE(out.find("\n\nDone.\n"), std::string::npos);
}

}  // namespace
}  // namespace calc
