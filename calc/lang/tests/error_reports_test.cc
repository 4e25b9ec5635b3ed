/*
 * Checks the exact console text of outError, for templates, and inError, for karaoke lines, and
 * that each waits for one key. Both take the lexeme from LanguageState, which the tests fill
 * first.
 */
#include "error_reports.h"

#include <gtest/gtest.h>

#include "console.h"
#include "language.h"
#include "run_context.h"

namespace calc::lang {
namespace {

TEST(ErrorReports, OutErrorNamesTheTemplateAndTheToken) {
  platform::console::BufferConsole console;
  RunContext ctx(Dialect::kSylvexTpl, console);
  language(ctx).templateName = "p0.txt";
  language(ctx).templateLexeme = "\n";
  EXPECT_EQ(outError(ctx, "parse error"), 1);
  EXPECT_EQ(console.text(), "\n\n-= outError: parse error\n-= in file: p0.txt\n-= at:\n");
  EXPECT_EQ(console.keyWaits(), 1);
}

TEST(ErrorReports, InErrorShowsTheLineAndKeepsEveryByte) {
  platform::console::BufferConsole console;
  RunContext ctx(Dialect::kSylvex, console);
  language(ctx).karaokeLexeme = "%s";
  // The explicit length keeps the NUL inside the text, and the percent signs must come out as they
  // are, not be taken as formats.
  ctx.line.text = std::string("a\0%d", 4);
  EXPECT_EQ(inError(ctx, "parser stack overflow"), 1);
  const char expected[] = "\n\n-= inError: parser stack overflow\n-= at:%s\n-= line:a\0%d";
  EXPECT_EQ(console.text(), std::string(expected, sizeof expected - 1));
  EXPECT_EQ(console.keyWaits(), 1);
}

}  // namespace
}  // namespace calc::lang
