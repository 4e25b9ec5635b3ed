// The scripter main loop: inputs, header copy, passes, split mode, the
// closing steps and the exit statuses.
#include "main_loop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace calc {
namespace {

using testing::crlf;
using testing::Harness;
using testing::ScratchDir;

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" is
// found once in "aaa". The part must not be empty, or the search would stay at one place and not
// end.
int countOf(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

TEST(MainLoop, WithoutInputTheOutputIsCreatedEmpty) {
  ScratchDir dir;
  Harness h(dir);
  // The options name no script and the folder holds no src.txt to fall back on, yet out.ass must
  // still be created.
  EXPECT_EQ(runScripter(h.ctx, {}), kStatusNoInput);
  EXPECT_TRUE(dir.exists("out.ass"));
  EXPECT_EQ(dir.read("out.ass"), "");
  EXPECT_EQ(h.console.text(), std::string(h.ctx.traits.banner) + "No input file.");
  EXPECT_EQ(h.console.keyWaits(), 1);
}

TEST(MainLoop, CopiesHeaderDropsCommentsAndAppendsIncbin) {
  ScratchDir dir;
  // The input has CR LF ends, and the expected copy has one CR a line, not two: TextReader reduces
  // CR LF to "\n" and OutputWriter puts the CR back.
  dir.write("src.txt",
            "[Script Info]\r\nTitle: t\r\n\r\n[V4+ Styles]\r\n"
            "Style: Kara,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,"
            "10,10,10,1\r\n"
            "[Events]\r\nComment: 0,0:00:00.00,0:00:01.00,Kara,,0,0,0,,note\r\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,Kara,,0,0,0,,{\\k10}a\r\nlast line without end");
  dir.write("incbin.txt", "Dialogue: 0,0:00:05.00,0:00:06.00,Kara,,0,0,0,,kept\r\n");
  Harness h(dir);
  // No argument is given, so the script is src.txt in the run's folder.
  EXPECT_EQ(runScripter(h.ctx, {}), kStatusDone);
  // The Comment and Dialogue lines are gone. The last header line had no line end and none is
  // added, so the text of incbin.txt continues on the same line.
  EXPECT_EQ(
      dir.read("out.ass"),
      crlf("[Script Info]\nTitle: t\n\n[V4+ Styles]\n"
           "Style: Kara,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,"
           "10,10,10,1\n"
           "[Events]\nlast line without endDialogue: 0,0:00:05.00,0:00:06.00,Kara,,0,0,0,,kept\n"));
  ASSERT_EQ(h.ctx.styles.size(), 1u);
  EXPECT_EQ(h.ctx.styles[0].name, "Kara");
  // The single dot before the blank line stands for the one Dialogue line; header and Comment
  // lines print none.
  EXPECT_EQ(h.console.text(), std::string(h.ctx.traits.banner) + ".\n\nDone.\n");
  EXPECT_EQ(h.console.keyWaits(), 1);
}

TEST(MainLoop, GeneratedTextAndLaterHeaderLinesKeepTheirPlaces) {
  ScratchDir dir;
  dir.write("in.ass",
            "[Events]\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}ka{\\k10}ra\n"
            "; between\n"
            "Dialogue: 0,0:00:03.00,0:00:04.00,K,,0,0,0,,{\\k10}to\n");
  // With two passes, a Dialogue line runs p0h.txt once and p0.txt for each syllable, then p1h.txt
  // and p1.txt in the same way.
  Harness h(dir, Dialect::kSylvexTpl, 2);
  h.onRun = [](RunContext& c, const std::string& name) {
    c.out.print("%s:%s;", name.c_str(), c.syllable.piece.c_str());
  };
  EXPECT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusDone);
  // The first header run sees an empty piece because no syllable has been set yet. p1h.txt then
  // sees "ra", left by the last syllable of pass 0, and p0h.txt of the second line sees it too. ";
  // between" must land between the texts of its neighbours, so output is written in script order.
  EXPECT_EQ(dir.read("out.ass"),
            crlf("[Events]\n"
                 "p0h.txt:;p0.txt:ka;p0.txt:ra;p1h.txt:ra;p1.txt:ka;p1.txt:ra;"
                 "; between\n"
                 "p0h.txt:ra;p0.txt:to;p1h.txt:to;p1.txt:to;"));  // the last piece stays until the next
}

TEST(MainLoop, PassPredicateDecidesThePassesUpTo256) {
  ScratchDir dir;
  dir.write("in.ass", "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n");
  // The predicate is pass < 0, false at the first pass, so not even a header template runs.
  Harness none(dir, Dialect::kSylvexTpl, 0);
  EXPECT_EQ(runScripter(none.ctx, {{dir.file("in.ass")}}), kStatusDone);
  EXPECT_TRUE(none.runs.empty());
  EXPECT_EQ(dir.read("out.ass"), "");  // the line itself is never copied

  Harness all(dir, Dialect::kSylvexTpl, 100000);
  EXPECT_EQ(runScripter(all.ctx, {{dir.file("in.ass")}}), kStatusDone);
  // The predicate would allow 100000 passes, so it is kMaxPasses that stops them. A pass makes two
  // runs here, one for the header template and one for the single syllable, and the last is
  // p255.txt because passes count from 0.
  ASSERT_EQ(all.runs.size(), 2u * kMaxPasses);
  EXPECT_EQ(all.runs.back().name, "p255.txt");
}

TEST(MainLoop, SecondArgumentIsTheScriptWhenItOpens) {
  ScratchDir dir;
  dir.write("a.ass", "from a\n");
  dir.write("b.ass", "from b\n");
  dir.write("split", "from split\n");
  const std::string a = dir.file("a.ass"), b = dir.file("b.ass"), missing = dir.file("missing");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // of out.ass, or of out_000.ass in split mode
    // True for the two cases that have "split" and a second argument. A lone "split" is taken as
    // the script's name, so its output goes to out.ass.
    bool split;
  } cases[] = {
      {{a, b}, "from b\n", false},
      {{a, missing}, "from a\n", false},
      // Split mode depends on the first argument alone; the script falls back
      // to it, a path like any other (here relative to the current directory).
      {{"split", missing}, "from split\n", true},
      {{"split", b}, "from b\n", true},
      {{"split"}, "from split\n", false},
  };
  // The user's paths name files where the process stands: this test alone
  // stands in its folder, and goes back however it ends.
  struct StandIn {
    // The old folder is saved in the initializer, before the body changes it.
    explicit StandIn(const std::string& dir) : previous(std::filesystem::current_path()) {
      std::filesystem::current_path(dir);
    }
    // standIn is declared after dir and so is destroyed first: the process has left the scratch
    // folder by the time that folder is removed.
    ~StandIn() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
  } standIn(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // Both possible outputs are removed first, so that a file left by an earlier case cannot
    // satisfy the checks below.
    std::filesystem::remove(dir.file("out.ass"));
    std::filesystem::remove(dir.file("out_000.ass"));
    Harness h(dir);
    EXPECT_EQ(runScripter(h.ctx, {c.args}), kStatusDone);
    EXPECT_EQ(dir.read(c.split ? "out_000.ass" : "out.ass"), crlf(c.output));
    EXPECT_EQ(dir.exists("out_000.ass"), c.split);
  }
}

TEST(MainLoop, SplitModeStartsAPartWithTheHeaderCopyPast3MiB) {
  ScratchDir dir;
  std::string script = "[Script Info]\nTitle: split\nComment: dropped\n[Events]\n";
  // 3500 lines of 1,024 bytes make 3,584,000 bytes: more than one part of 3 MiB (3,145,728 bytes)
  // holds, and too few to fill a second.
  const int lines = 3500;
  for (int i = 0; i < lines; ++i) script += "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n";
  script += "; tail header\n";
  dir.write("in.ass", script);
  Harness h(dir);
  const std::string event(1022, 'x');  // 1,024 bytes a line with its CR LF
  h.onRun = [&](RunContext& c, const std::string& name) {
    // The hook is also called for p0h.txt. Writing for p0.txt alone keeps it to one event for each
    // Dialogue line, which the size sums below rely on.
    if (name == "p0.txt") c.out.write(event + "\n");
  };
  ASSERT_EQ(runScripter(h.ctx, {{"split", dir.file("in.ass")}}), kStatusDone);

  const std::string header = crlf("[Script Info]\nTitle: split\n[Events]\n");
  const std::string part0 = dir.read("out_000.ass"), part1 = dir.read("out_001.ass");
  // The part ends with the first line whose output passes the threshold.
  EXPECT_GT(part0.size(), kSplitThreshold);
  // The size is checked after a line's whole output, so a part overshoots by at most one event.
  // The header takes 39 bytes, so 3072 events bring the part to 3,145,767 bytes, 39 past 3 MiB,
  // and the other 428 go to the next part.
  EXPECT_LE(part0.size(), kSplitThreshold + 1024);
  EXPECT_EQ(part0.substr(0, header.size()), header);
  // Apart from the header the part is a multiple of 1,024 bytes, so no event is cut at its end.
  EXPECT_EQ(part0.size() % 1024, header.size() % 1024);
  // In the copy that opens a later part, a blank line follows each header line, unlike in the
  // first part. The dropped Comment line is missing from both.
  const std::string headerCopy = crlf("[Script Info]\n\nTitle: split\n\n[Events]\n\n");
  ASSERT_GT(part1.size(), headerCopy.size());
  EXPECT_EQ(part1.substr(0, headerCopy.size()), headerCopy);
  // The 15 bytes are the 13 of "; tail header" and its CR LF. A header line that comes after the
  // split goes to the part open at that time.
  EXPECT_EQ(part1.substr(part1.size() - 15), crlf("; tail header\n"));
  EXPECT_FALSE(dir.exists("out_002.ass"));
  // No event is lost or written twice where the parts meet.
  EXPECT_EQ(countOf(part0 + part1, event), lines);
  EXPECT_FALSE(dir.exists("out.ass"));
  // The job script holds one Add and one Config line for each part, with the instance number equal
  // to the part's number.
  EXPECT_EQ(dir.read("addfile.vcf"),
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
  // These lines add only about 20 KB of events. The copied header alone is past the threshold, so
  // a check on the bare size of a part would start a new one after every line.
  for (int i = 0; i < 200; ++i) script += "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n";
  dir.write("in.ass", script);
  Harness h(dir);
  h.onRun = [](RunContext& c, const std::string& name) {
    if (name == "p0.txt") c.out.write(std::string(100, 'e') + "\n");
  };
  ASSERT_EQ(runScripter(h.ctx, {{"split", dir.file("in.ass")}}), kStatusDone);
  EXPECT_GT(dir.read("out_000.ass").size(), kSplitThreshold);
  EXPECT_TRUE(dir.exists("out_001.ass"));  // the first line after the long header opens a part
  EXPECT_FALSE(dir.exists("out_002.ass"));
  // All 200 events are in the second part, so the first holds nothing but the header.
  EXPECT_EQ(countOf(dir.read("out_001.ass"), std::string(100, 'e')), 200);
}

TEST(MainLoop, KaraokeTextThatDoesNotParseEndsTheRunWithMinus2) {
  ScratchDir dir;
  dir.write("in.ass",
            "[Events]\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}ok\n"
            "Dialogue: 0,0:00:03.00,0:00:04.00,K,,0,0,0,,a}b\n"
            "after\n");
  // This text would show up in out.ass if the closing steps still ran after the parse error.
  dir.write("incbin.txt", "never\n");
  Harness h(dir);
  h.onRun = [](RunContext& c, const std::string& name) {
    if (name == "p0.txt") c.out.write(c.syllable.piece + "\n");
  };
  // The third line has a "}" that no "{" opened, which the karaoke parser rejects. The run stops
  // there, so "after" is not copied either.
  EXPECT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusBadKaraoke);
  EXPECT_EQ(dir.read("out.ass"), crlf("[Events]\nok\n"));  // what was written stays
  // There are two dots though only one line was expanded: the dot is printed before the line's
  // text is parsed.
  EXPECT_EQ(h.console.text(),
            std::string(h.ctx.traits.banner) + "..\n\n-= inError: parse error\n-= at:}\n-= line:a}b");
  EXPECT_EQ(h.console.keyWaits(), 1);  // the report's own; no "Done." wait
}

TEST(MainLoop, UnreadableDialogueLinesAreSkippedWithTheirLineNumber) {
  ScratchDir dir;
  dir.write("in.ass",
            "[Events]\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K\n"
            "Dialogue: 0,x,0:00:02.00,K,,0,0,0,,{\\k10}a\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}b\n");
  Harness h(dir);
  EXPECT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusDone);
  const std::string& text = h.console.text();
  EXPECT_NE(text.find("\nline 2: not a readable Dialogue line"), std::string::npos) << text;
  EXPECT_NE(text.find("\nline 3: not a readable Dialogue line"), std::string::npos) << text;
  // The banner is cut off first, so that dots in it do not count. The skipped lines print no dot.
  EXPECT_EQ(countOf(text.substr(h.ctx.traits.banner.size()), "."), 2)
      << text;  // the line expanded, and "Done."
  // The first record is the header template's, so the syllable "b" is the second.
  ASSERT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.runs[1].piece, "b");
  EXPECT_EQ(dir.read("out.ass"), crlf("[Events]\n"));
}

TEST(MainLoop, LongLinesAreReadWhole) {
  ScratchDir dir;
  const std::string longHeader = "; " + std::string(10000, 'h');
  std::string kara;
  for (int i = 0; i < 900; ++i) kara += "{\\k1}ab";  // 6,300 bytes of karaoke text
  dir.write("in.ass", longHeader + "\nDialogue: 0,0:00:01.00,0:00:09.00,K,,0,0,0,," + kara + "\n");
  Harness h(dir);
  EXPECT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusDone);
  EXPECT_EQ(dir.read("out.ass"), crlf(longHeader + "\n"));
  // One header run, then one for each of the 900 syllables, so the long line was not cut short.
  EXPECT_EQ(h.runs.size(), 1u + 900u);
  // A \k1 lasts a hundredth of a second, so 900 of them take 9 s from the start at 1 s. The last
  // syllable ends at 10 s, past the line's own end of 9 s: the times come from the tags.
  EXPECT_NEAR(h.runs.back().tend, 1 + 9.0, 1e-9);
}

TEST(MainLoop, AnOutputThatCannotBeCreatedIsReported) {
  ScratchDir dir;
  dir.write("in.ass", "x\n");
  // A folder with the output's name makes opening it for writing fail.
  std::filesystem::create_directory(dir.file("out.ass"));
  Harness h(dir);
  EXPECT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusNoInput);
  // The message names the file and the folder it was to be made in.
  EXPECT_NE(h.console.text().find("\nCannot create the output file out.ass in the folder " + dir.path() +
                                  ": Is a directory\n"),
            std::string::npos)
      << h.console.text();
  EXPECT_EQ(h.console.keyWaits(), 1);

  // Split mode writes out_000.ass instead of out.ass, so the folder made above is not in its way;
  // this one blocks the job script.
  std::filesystem::create_directory(dir.file("addfile.vcf"));
  Harness s(dir);
  EXPECT_EQ(runScripter(s.ctx, {{"split", dir.file("in.ass")}}), kStatusNoInput);
  EXPECT_NE(s.console.text().find("Cannot create the output file addfile.vcf"), std::string::npos);
}

TEST(MainLoop, AScriptThatIsAlsoTheOutputIsRefused) {
  namespace fs = std::filesystem;
  const std::string script = "[Script Info]\nDialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n";
  const std::string refused = "Refusing to write the output file out.ass: it is the script itself.";
  ScratchDir dir;
  dir.write("out.ass", script);
  // The link has another name but leads to the same file, so comparing paths would miss it.
  fs::create_symlink("out.ass", dir.file("link.ass"));
  for (const char* name : {"out.ass", "link.ass"}) {
    Harness h(dir);
    EXPECT_EQ(runScripter(h.ctx, {{dir.file(name)}}), kStatusNoInput) << name;
    // The check has to come before the output is opened, because opening it with create() empties
    // the file.
    EXPECT_EQ(dir.read("out.ass"), script) << name;
    EXPECT_NE(h.console.text().find(refused), std::string::npos) << h.console.text();
  }

  // Split mode: the job script is checked before anything is created, a part when it starts.
  dir.write("addfile.vcf", script);
  Harness job(dir);
  EXPECT_EQ(runScripter(job.ctx, {{"split", dir.file("addfile.vcf")}}), kStatusNoInput);
  EXPECT_EQ(dir.read("addfile.vcf"), script);
  EXPECT_FALSE(dir.exists("out_000.ass"));

  std::string big;
  // Enough lines, at 1,024 bytes of output each, to pass the threshold and call for out_001.ass,
  // which here is the script being read.
  for (int i = 0; i < 3500; ++i) big += "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a\n";
  dir.write("out_001.ass", big);
  Harness part(dir);
  part.onRun = [](RunContext& c, const std::string& name) {
    if (name == "p0.txt") c.out.write(std::string(1022, 'x') + "\n");
  };
  EXPECT_EQ(runScripter(part.ctx, {{"split", dir.file("out_001.ass")}}), kStatusNoInput);
  // The refusal comes in the middle of the run, when the second part is due, and must still leave
  // the script as it was.
  EXPECT_EQ(dir.read("out_001.ass"), big);
  EXPECT_NE(
      part.console.text().find("Refusing to write the output file out_001.ass: it is the script itself."),
      std::string::npos);
}

TEST(MainLoop, AnIncbinThatIsTheOutputIsRefused) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.write("in.ass", "[Script Info]\n");
  dir.write("out.ass", "an earlier run\n");
  // incbin.txt leads to out.ass, so creating the output would empty the text to be appended.
  fs::create_symlink("out.ass", dir.file("incbin.txt"));
  Harness before(dir);
  EXPECT_EQ(runScripter(before.ctx, {{dir.file("in.ass")}}), kStatusNoInput);
  EXPECT_EQ(dir.read("out.ass"), "an earlier run\n");
  EXPECT_NE(before.console.text().find("Refusing to write the output file out.ass: it is incbin.txt itself."),
            std::string::npos);

  // A link to an output not there yet is caught when it would be appended.
  fs::remove(dir.file("out.ass"));
  // The link now leads nowhere, so there is no file to compare before the run. Once out.ass is
  // created, the link leads to it.
  Harness after(dir);
  EXPECT_EQ(runScripter(after.ctx, {{dir.file("in.ass")}}), kStatusNoInput);
  // The header had been written by then and stays; nothing is appended to it.
  EXPECT_EQ(dir.read("out.ass"), crlf("[Script Info]\n"));
  EXPECT_NE(after.console.text().find("Refusing to append incbin.txt: it is the output file out.ass itself."),
            std::string::npos);
}

TEST(MainLoop, AScriptThatCannotBeReadIsReported) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("adir"));
  Harness folder(dir);
  EXPECT_EQ(runScripter(folder.ctx, {{dir.file("adir")}}), kStatusNoInput);
  // The reason comes first, then the same closing message as for a run without input.
  EXPECT_EQ(folder.console.text(), std::string(folder.ctx.traits.banner) + "Cannot open the script " +
                                       dir.file("adir") + ": Is a directory\nNo input file.");

  // A read that fails part way is no end of the script: /proc/self/mem opens but cannot be read at 0.
  Harness failing(dir);
  EXPECT_EQ(runScripter(failing.ctx, {{"/proc/self/mem"}}), kStatusNoInput);
  EXPECT_NE(failing.console.text().find("\nCannot read the script /proc/self/mem: Input/output error\n"),
            std::string::npos)
      << failing.console.text();
  // A failed read must not pass for a finished script, so the closing "Done." is missing.
  EXPECT_EQ(failing.console.text().find("Done."), std::string::npos);
}

TEST(MainLoop, TwoRunsInOneProcessStartFresh) {
  ScratchDir dir;
  dir.write(
      "in.ass",
      "Style: K,Arial,20,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,0,0,0,0,100,100,0,0,1,2,2,2,1,1,1,1\n"
      "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a {\\k10}b\n");
  std::string first;
  for (int run = 0; run < 2; ++run) {
    Harness h(dir);
    h.onRun = [](RunContext& c, const std::string& name) {
      if (name == "p0.txt")
        c.out.print("%s %d %d;", c.syllable.piece.c_str(), c.passState.sinceSpace, c.passState.index);
    };
    EXPECT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusDone);
    // One style, not two: the table belongs to the context, and the second run has its own.
    EXPECT_EQ(h.ctx.styles.size(), 1u);
    if (run == 0)
      first = dir.read("out.ass");
    else
      EXPECT_EQ(dir.read("out.ass"), first);
  }
  // The Style line is skipped. The piece "a " keeps its trailing space, hence two spaces before
  // its numbers. The second run must give the same, so the counters start from zero again.
  EXPECT_EQ(first.substr(first.find('\n') + 1), "a  0 0;b 1 1;");
}

TEST(MainLoop, SylvexReadsPlayResAndTheRunKeepsItsFilesInItsFolder) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("prog"));
  // Lines without a number leave the resolution as it was.
  dir.write("in.ass", "PlayResX:1280\nPlayResY:  +720\nPlayResX:\nPlayResY: x\n");
  dir.write("prog/incbin.txt", "; from the folder\n");
  Harness sylvex(dir, Dialect::kSylvex);
  // The script's path is absolute, so moving the folder affects only the files the run names
  // itself, out.ass and incbin.txt.
  sylvex.ctx.folder = dir.path() + "/prog";
  const std::filesystem::path before = std::filesystem::current_path();
  EXPECT_EQ(runScripter(sylvex.ctx, {{dir.file("in.ass")}}), kStatusDone);
  EXPECT_EQ(std::filesystem::current_path(), before);
  // The number may follow the colon directly, or come after spaces and a plus sign. The two later
  // lines have no number and do not reset it to 0.
  EXPECT_EQ(sylvex.ctx.playResX, 1280);
  EXPECT_EQ(sylvex.ctx.playResY, 720);
  EXPECT_EQ(dir.read("prog/out.ass"),
            crlf("PlayResX:1280\nPlayResY:  +720\nPlayResX:\nPlayResY: x\n; from the folder\n"));
  EXPECT_FALSE(dir.exists("out.ass"));

  Harness tpl(dir, Dialect::kSylvexTpl);
  EXPECT_EQ(runScripter(tpl.ctx, {{dir.file("in.ass")}}), kStatusDone);
  // This dialect copies the PlayRes lines like other header lines but does not read them, so the
  // width stays at 640.
  EXPECT_EQ(tpl.ctx.playResX, 640);
  EXPECT_EQ(dir.read("out.ass"), crlf("PlayResX:1280\nPlayResY:  +720\nPlayResX:\nPlayResY: x\n"));
}

}  // namespace
}  // namespace calc
