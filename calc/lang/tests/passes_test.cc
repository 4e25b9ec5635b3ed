// The pass runner: loop-file order and counts, killing a loop, loop files
// that register more, and sylvex-tpl's template files and cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include "lang_fixture.h"

namespace calc::lang {
namespace {

using testing::LangRun;
using testing::TempDir;

// Writes "loopvar,loopvar2;" for every run.
constexpr const char* kRecorder = "pos of loopvar\n\",\"\npos of loopvar2\n\";\"\n";

struct LoopCase {
  const char* name;
  std::map<std::string, std::string> templates;  // p0.txt is the main template
  const char* output;
};

TEST(LoopFiles, RunInOrderWithTheirCounts) {
  const LoopCase cases[] = {
      {"loopfile", {{"p0.txt", "loopfile \"x\" 3\n"}, {"x", kRecorder}}, "0,0;1,0;2,0;"},
      {"loopfile2", {{"p0.txt", "loopfile2 \"x\" (2, 3)\n"}, {"x", kRecorder}}, "0,0;0,1;0,2;1,0;1,1;1,2;"},
      {"2.5 runs 3 times", {{"p0.txt", "loopfile \"x\" 2.5\n"}, {"x", kRecorder}}, "0,0;1,0;2,0;"},
      {"2.4 runs twice", {{"p0.txt", "loopfile \"x\" 2.4\n"}, {"x", kRecorder}}, "0,0;1,0;"},
      {"counts of 0 or less",
       {{"p0.txt", "loopfile \"x\" 0\nloopfile2 \"x\" (-1, 3)\nloopfile2 \"x\" (2, 0)\n"}, {"x", kRecorder}},
       ""},
      {"after the main template",
       {{"p0.txt", "loopfile \"x\" 1\n\"main;\"\n"}, {"x", kRecorder}},
       "main;0,0;"},
      {"registered before a stop",
       {{"p0.txt", "loopfile \"x\" 1\nexit\nloopfile \"x\" 1\n"}, {"x", kRecorder}},
       "0,0;"},
      {"kill ends its own entry only",
       {{"p0.txt", "loopfile \"k\" 3\nloopfile \"x\" 1\n"},
        {"k", "pos of loopvar\nKILLTHISLOOP\n\"|\"\n"},
        {"x", kRecorder}},
       "0|0,0;"},
      {"kill in the main template does nothing",
       {{"p0.txt", "KILLTHISLOOP\nloopfile \"x\" 2\n"}, {"x", kRecorder}},
       "0,0;1,0;"},
      {"loop files registered by loop files run last",
       {{"p0.txt", "loopfile \"a\" 2\nloopfile \"c\" 1\n"},
        {"a", "\"a\"\nloopfile \"b\" 1\n"},
        {"b", "\"b\"\n"},
        {"c", "\"c\"\n"}},
       "aacbb"},
      {"a missing loop file is skipped",
       {{"p0.txt", "loopfile \"gone\" 2\nloopfile \"x\" 1\n"}, {"x", kRecorder}},
       "0,0;"},
  };
  for (const auto& c : cases) {
    LangRun r;
    r.templates = c.templates;
    calc::lang::runTemplatePass(r.ctx);
    EXPECT_EQ(r.output(), c.output) << c.name;
    EXPECT_EQ(language(r.ctx).currentLoop, -1) << c.name;
  }
}

TEST(LoopFiles, BelongToOneCall) {
  LangRun r;
  r.templates = {{"p0h.txt", "loopfile \"x\" 2\n"}, {"p0.txt", "\"s\"\n"}, {"x", kRecorder}};
  r.ctx.headerFlag = true;
  calc::lang::runTemplatePass(r.ctx);
  r.ctx.headerFlag = false;
  r.ctx.passState.pass = 0;
  calc::lang::runTemplatePass(r.ctx);
  EXPECT_EQ(r.output(), "0,0;1,0;s");
  EXPECT_EQ(r.runs["x"], 2);
  // The loop counters stay behind as ordinary user variables.
  EXPECT_EQ(r.var("loopvar"), 1);
  EXPECT_EQ(r.var("loopvar2"), 0);
  EXPECT_EQ(language(r.ctx).templateName, "p0.txt");
}

TEST(LoopFiles, ManyEntriesGrowTheTable) {
  LangRun r;
  std::string main;
  for (int i = 0; i < 300; ++i) main += "loopfile \"x\" 1\n";
  r.templates = {{"p0.txt", main}, {"x", "\".\"\n"}};
  EXPECT_EQ(calc::lang::runTemplatePass(r.ctx), 300);
  EXPECT_EQ(r.output(), std::string(300, '.'));
}

TEST(LoopFiles, ALoopFileThatRegistersItselfEnds) {
  // Loop files added while running still run, but one piece may start only so
  // many; the limit is reported once and the next piece starts afresh.
  const std::string report =
      "\n\n-= outError: too many loop files for one piece; the rest are skipped\n"
      "-= in file: p0.txt\n-= at:";
  LangRun r;
  r.templates = {{"p0.txt", "\"x\"\nloopfile \"p0.txt\" 1\n"}};
  language(r.ctx).maxLoopFiles = 100;
  EXPECT_EQ(calc::lang::runTemplatePass(r.ctx), 100);
  EXPECT_EQ(calc::lang::runTemplatePass(r.ctx), 100);
  EXPECT_EQ(r.output(), std::string(2 * 101, 'x'));
  EXPECT_EQ(r.console.text(), report + report);
  EXPECT_EQ(language(r.ctx).currentLoop, -1);

  // With the limits as they stand the same template ends too.
  LangRun full;
  full.templates = r.templates;
  calc::lang::runTemplatePass(full.ctx);
  EXPECT_EQ(full.output().size(), 65537u);
  EXPECT_EQ(full.console.text(), report);
}

TEST(LoopFiles, OnePieceStartsOnlySoManyRuns) {
  LangRun r;
  r.templates = {
      {"p0.txt", "loopfile2 \"x\" (10, 10)\nloopfile \"y\" 1\n"}, {"x", "\".\"\n"}, {"y", "\"y\"\n"}};
  language(r.ctx).maxLoopRuns = 25;
  calc::lang::runTemplatePass(r.ctx);
  EXPECT_EQ(r.output(), std::string(25, '.'));
  EXPECT_EQ(
      r.console.text(),
      "\n\n-= outError: too many loop file runs for one piece; the rest are skipped\n-= in file: x\n-= at:");
}

TEST(LoopFiles, AMissingLoopFileEndsItsLoopAndIsLookedForAgainLater) {
  LangRun r;
  installTemplateFiles(r.ctx);
  std::map<std::string, int> calls;
  auto files = r.ctx.hooks.templateRunner;
  r.ctx.hooks.templateRunner = [&](RunContext& c, const std::string& name) {
    ++calls[name];
    files(c, name);
  };
  r.dir.write("p0.txt", "loopfile \"nofile.txt\" 100000000000000000000\nloopfile \"x.txt\" 2\n");
  r.dir.write("x.txt", "\"x\"\n");
  calc::lang::runTemplatePass(r.ctx);
  EXPECT_EQ(calls["nofile.txt"], 1);
  EXPECT_EQ(r.output(), "xx");
  // Once it exists a later piece finds it (its loop then runs until the piece's limit).
  r.dir.write("nofile.txt", "\"n\"\n");
  language(r.ctx).maxLoopRuns = 3;
  r.ctx.out.openForAppend((r.dir.path() / "out.ass").string());
  calc::lang::runTemplatePass(r.ctx);
  EXPECT_EQ(calls["nofile.txt"], 4);
  EXPECT_EQ(r.output(), "xxnnn");
}

TEST(TemplateFiles, PassesExistWhileHeaderFilesDo) {
  LangRun r;
  installTemplateFiles(r.ctx);
  r.dir.write("p0h.txt", "");
  r.dir.write("p2h.txt", "");
  EXPECT_TRUE(r.ctx.hooks.passPredicate(r.ctx, 0));
  EXPECT_FALSE(r.ctx.hooks.passPredicate(r.ctx, 1));
  EXPECT_TRUE(r.ctx.hooks.passPredicate(r.ctx, 2));
}

// No run writes a pass's own template files, so whether they are there is
// asked once per run; loop files (a run may write one) are looked for again.
TEST(TemplateFiles, ThePassesOwnFilesAreLookedForOncePerRun) {
  LangRun r;
  installTemplateFiles(r.ctx);
  r.dir.write("p0h.txt", "");
  EXPECT_TRUE(r.ctx.hooks.passPredicate(r.ctx, 0));
  EXPECT_FALSE(r.ctx.hooks.passPredicate(r.ctx, 1));
  calc::lang::runTemplatePass(r.ctx);  // p0.txt is missing
  r.dir.write("p1h.txt", "");
  r.dir.write("p0.txt", "\"late\"\n");
  std::filesystem::remove(r.dir.path() / "p0h.txt");
  EXPECT_TRUE(r.ctx.hooks.passPredicate(r.ctx, 0));
  EXPECT_FALSE(r.ctx.hooks.passPredicate(r.ctx, 1));
  calc::lang::runTemplatePass(r.ctx);  // p0.txt is not looked for again
  // A loop file named by a template is looked for at every use.
  r.dir.write("p0h.txt", "loopfile \"l.txt\" 1\n");
  r.ctx.headerFlag = true;
  calc::lang::runTemplatePass(r.ctx);
  r.dir.write("l.txt", "\"l\"\n");
  calc::lang::runTemplatePass(r.ctx);
  EXPECT_EQ(r.output(), "l");
}

TEST(TemplateFiles, AreReadOnceAndKept) {
  LangRun r;
  installTemplateFiles(r.ctx);
  r.ctx.hooks.templateRunner(r.ctx, "t.txt");    // missing: nothing, nothing cached
  r.dir.write("t.txt", "\"one\"\r\n\"|\"\r\n");  // CR LF line ends read as newlines
  r.ctx.hooks.templateRunner(r.ctx, "t.txt");
  std::filesystem::remove(r.dir.path() / "t.txt");
  r.ctx.hooks.templateRunner(r.ctx, "t.txt");  // kept from the first read
  EXPECT_EQ(r.output(), "one|one|");
  EXPECT_EQ(r.console.text(), "");
}

}  // namespace
}  // namespace calc::lang
