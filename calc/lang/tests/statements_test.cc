// Statements of the template language and the error recovery of its parser.
#include <gtest/gtest.h>

#include "lang_fixture.h"

namespace calc::lang {
namespace {

using testing::LangRun;

// A piece "ka" from 1.5 s to 1.8 s of a line of style Default.
void setUpSyllable(RunContext& ctx) {
  ctx.styles.parseStyleLine(
      "Style: "
      "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00102030,&H00000000,-1,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1");
  ctx.line.style = "Default";
  ctx.line.text = "{\\k30}ka{\\k20}ra";
  ctx.line.plainText = "kara";
  ctx.syllable.piece = "ka";
  ctx.syllable.startTime = 1.5;
  ctx.syllable.endTime = 1.8;
}

struct StatementCase {
  const char* name;
  const char* text;
  const char* output;
  const char* console = "";
};

TEST(Statements, WriteWhatTheyShould) {
  const StatementCase cases[] = {
      {"string then bare expression", "\"abc\"\ntstart\n", "abc1500"},
      {"event line",
       "\"Dialogue: 0,\"\ntime of tstart\n\",\"\ntime of tend\n\",Default,,0000,0000,0000,,\"\ninsert "
       "text\n\"\n\"\n",
       "Dialogue: 0,0:00:1.50,0:00:1.80,Default,,0000,0000,0000,,ka\n"},
      {"empty lines", "\n\n\"a\"\n\n", "a"},
      {"printers",
       "pos of 2.5\n\"|\"\nhex of 255\n\"|\"\nchar of 65\n\"|\"\ncolor of 255\n\"|\"\ntval of 1.2345\n",
       "3|ff|A|0000ff|1235"},
      {"rounding is add-half-and-truncate",
       "tval of -1\n\"|\"\npos of -2.7\n\"|\"\nhex of -1\n\"|\"\nhex of -2\n", "-999|-2|0|ffffffff"},
      {"script times",
       "time of 0\n\"|\"\ntime of 3600\n\"|\"\ntime of 65.5\n\"|\"\ntime of 3725.25\n\"|\"\ntime of 59.999\n",
       "0:00:0.00|1:00:0.00|0:01:5.50|1:02:5.25|0:00:60.00"},
      {"text variables", "insert text_copy\n\"|\"\ninsert text_all\n\"|\"\ninsert nosuch\n",
       "{\\k30}ka{\\k20}ra|kara|"},
      {"style variables",
       "insert style\n\"|\"\ninsert stylecolor3\n\"|\"\ninsert stylesize\n\"|\"\ninsert stylesize.Title\n",
       "Default|102030|20|"},
      {"variables carry over", "x = 5\nx\n", "5000"},
      {"built-in names win over user variables", "tstart = 7\ntstart\n", "1500"},
      {"exit stops at once", "\"a\"\nexit\n\"b\"\n", "a"},
      {"textfind found", "\"a\"\ntextfind ka\n\"b\"\n", "ab"},
      {"textfind not found", "\"a\"\ntextfind zz\n\"b\"\n", "a"},
      {"not textfind", "! textfind ka\n\"b\"\n", ""},
      {"not textfind absent", "!textfind zz\n\"b\"\n", "b"},
      {"textlock on the piece", "textlock ka\n\"b\"\n", "b"},
      {"textlock on another piece", "textlock ra\n\"b\"\n", ""},
      {"stylelock by substring", "stylelock Def\n\"b\"\nstylelock eng\n\"c\"\n", "b"},
      {"lowkill yes", "LOWKILL(1, 2)\n\"b\"\n", "", "lowkill yes 1.000000<2.000000\n"},
      {"lowkill no", "LOWKILL(2, 2)\n\"b\"\n", "b", "lowkill no 2.000000>=2.000000\n"},
      {"console output", "PRINTS \"hi\"\nPRINTV 1.5\n", "", "hi1.500000"},
      {"text slots", "TEXTINDEX STORE (3)\nTEXTINDEX GET (3)\nTEXTINDEX GET (4)\n", "ka"},
      {"a string may hold newlines", "\"a\nb\"\n", "a\nb"},
      {"no border routine installed", "BORDERLINE (1, 2)\n\"b\"\n", "b"},
  };
  for (const auto& c : cases) {
    LangRun r;
    setUpSyllable(r.ctx);
    EXPECT_EQ(r.run(c.text), c.output) << c.name;
    EXPECT_EQ(r.console.text(), c.console) << c.name;
  }
}

TEST(Statements, ChangeTheirState) {
  LangRun r;
  setUpSyllable(r.ctx);
  r.run(
      "set flag \"charwise\"\nfontmatch use \"auto\"\ninsert random \"r\" 2\nx = rand\na[2] = 4\ny = a[2]\n");
  EXPECT_TRUE(r.ctx.passState.charwise);
  EXPECT_EQ(r.ctx.passState.fontSpec, "20,0,1000,Arial");
  EXPECT_DOUBLE_EQ(r.var("x"), 6334 / 32767.0);  // the third draw: "insert random" took two
  EXPECT_EQ(r.var("y"), 4);
}

struct RecoveryCase {
  const char* name;
  std::string text;
  int result;
  const char* output;
  std::string console;
};

TEST(Statements, BadLinesAreReportedAndSkipped) {
  const std::string report = "\n\n-= outError: parse error\n-= in file: t.txt\n-= at:";
  const std::string skipped = "\n error \n";
  const RecoveryCase cases[] = {
      {"incomplete expression", "x = 3 +\n\"b\"\n", 0, "b", "\n"},
      {"keyword as a name", "exit = 1\n\"b\"\n", 0, "b", "="},
      {"tab between tokens", "\t\"a\"\n\"b\"\n", 0, "b", "\t"},
      {"quote without its end", "\"\n", 0, "", "\""},
      // A stray byte is a token of its own, NUL as much as any other.
      {"stray control byte", "\x01\"a\"\n\"b\"\n", 0, "b", "\x01"},
      {"NUL byte", std::string("\0\"a\"\n\"b\"\n", 9), 0, "b", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    LangRun r;
    language(r.ctx).templateName = "t.txt";
    language(r.ctx).userVariables.set("x", 1);
    EXPECT_EQ(calc::lang::runTemplateText(r.ctx, c.text), c.result) << c.name;
    EXPECT_EQ(r.output(), c.output) << c.name;
    EXPECT_EQ(r.console.text(), report + c.console + skipped) << c.name;
    EXPECT_EQ(r.console.keyWaits(), 1) << c.name;
    EXPECT_EQ(r.var("x"), 1) << c.name;
  }
}

TEST(Statements, TwoBadLinesInARowAreBothReported) {
  LangRun r;
  language(r.ctx).templateName = "t.txt";
  EXPECT_EQ(calc::lang::runTemplateText(r.ctx, "x = +\n= 2\n\"ok\"\n"), 0);
  EXPECT_EQ(r.output(), "ok");
  EXPECT_EQ(r.console.text(),
            "\n\n-= outError: parse error\n-= in file: t.txt\n-= at:+\n error \n"
            "\n\n-= outError: parse error\n-= in file: t.txt\n-= at:=\n error \n");
  EXPECT_EQ(r.console.keyWaits(), 2);
}

// Templates run compiled, once per text; what a run does must stay what
// parsing as it goes did: the parts of a bad line reduced before its error
// still drew their random numbers, an error behind a stop is never reached,
// and a second run reports its errors again.
TEST(Statements, ACompiledTemplateKeepsTheOrderOfParsing) {
  const std::string report = "\n\n-= outError: parse error\n-= in file: t.txt\n-= at:";
  struct Case {
    const char* name;
    std::string text;
    int result;
    const char* output;
    std::string console;
  };
  const Case cases[] = {
      // "rand" was reduced before ")" was found wrong: the draw is gone, the next one is the second.
      {"a bad line draws what it reduced", "x = rand )\ny = rand\n\"b\"\ntval of y * 32767\n", 0, "b18467000",
       report + ")\n error \n"},
      {"the operands of a bad line in order", "(rand - rand) ,\nrand * 32767\n", 0, "6334000",
       report + ",\n error \n"},
      {"an error behind exit is never reached", "\"a\"\nexit\nx = +\n", 0, "a", ""},
      {"an error behind a failed textfind is never reached", "\"a\"\ntextfind zz\nx = +\n", 0, "a", ""},
      {"an error before a stop is", "x = +\n\"a\"\ntextfind zz\n\"b\"\n", 0, "a", report + "+\n error \n"},
      {"statements before an error at the end run", "\"a\"\nLOWKILL(2, 1)\n\"b\"\nrand", 1, "ab",
       "lowkill no 2.000000>=1.000000\n" + report},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < 2; ++run) {
      LangRun r;
      language(r.ctx).templateName = "t.txt";
      // The same text twice in one run: the second run uses the compiled form kept from the first.
      std::string output, console;
      for (int again = 0; again <= run; ++again) {
        EXPECT_EQ(calc::lang::runTemplateText(r.ctx, c.text), c.result) << c.name;
        output += c.output;
        console += c.console;
      }
      // The second run's numbers are later draws: only its reports are compared.
      if (run == 0) {
        EXPECT_EQ(r.output(), output) << c.name;
      }
      EXPECT_EQ(r.console.text(), console) << c.name;
    }
  }
}

TEST(Statements, AnErrorAtTheEndGivesUp) {
  LangRun r;
  language(r.ctx).templateName = "t.txt";
  // The last line has no newline: it is not carried out.
  EXPECT_EQ(calc::lang::runTemplateText(r.ctx, "\"a\"\n\"b\""), 1);
  EXPECT_EQ(calc::lang::runTemplateText(r.ctx, "x = +"), 1);
  EXPECT_EQ(r.output(), "a");
  EXPECT_EQ(r.console.text(),
            "\n\n-= outError: parse error\n-= in file: t.txt\n-= at:"
            "\n\n-= outError: parse error\n-= in file: t.txt\n-= at:+");
  EXPECT_EQ(r.var("x"), -12345);
}

}  // namespace
}  // namespace calc::lang
