// The template lexer: longest match, first rule wins, the dialect's
// identifier characters.
#include <gtest/gtest.h>

#include "template_parse.h"

namespace calc::lang {
namespace {

// The first string is the token's kind, then come its text and its number. A kind that has no use
// for a field leaves it empty or 0, so an expected token spells out the whole token.
TemplateToken id(const char* t) {
  return {"IDENT", t, 0};
}
TemplateToken num(double v) {
  return {"NUMBER", "", v};
}
TemplateToken str(const char* t) {
  return {"STRING", t, 0};
}
TemplateToken kw(const char* k) {
  return {k, "", 0};
}

// One text and the tokens it must give. The flag chooses the dialect and is off unless a case sets
// it.
struct LexCase {
  const char* text;
  std::vector<TemplateToken> tokens;
  bool sylvex = false;
};

// Longest match decides most cases: "5a" is one identifier, not the number 5 and a name, and
// "exitx" is not EXIT. Spaces only separate, while tab, CR and LF are tokens. A two-word keyword
// takes exactly one space, and a quote with no partner, or with nothing between, stays a bare
// quote.
TEST(TemplateLexer, CutsTextIntoTokens) {
  const LexCase cases[] = {
      {"x=1", {id("x"), kw("="), num(1)}},
      {"x = 1", {id("x"), kw("="), num(1)}},
      {"a[1]", {id("a"), kw("["), num(1), kw("]")}},
      {"\"a b\"", {str("a b")}},
      {"\"a\nb\"", {str("a\nb")}},
      {"\"a b", {kw("\""), id("a"), id("b")}},
      {"\"\"", {kw("\""), kw("\"")}},
      {"x\t= 1\r\n", {id("x"), kw("\t"), kw("="), num(1), kw("\r"), kw("\n")}},
      {"5 5. 5.25 .5", {num(5), num(5), num(5.25), num(0.5)}},
      {"-1", {kw("-"), num(1)}},
      {"5a 1.2.3 1e5 . 1.5", {id("5a"), id("1.2.3"), id("1e5"), id("."), num(1.5)}},
      {"exitx MINA insertrandom textfindbool textfind",
       {id("exitx"), id("MINA"), id("insertrandom"), kw("TEXTFINDBOOL"), kw("TEXTFIND")}},
      {"pos of3", {kw("POS_OF"), num(3)}},
      {"pos  of", {id("pos"), id("of")}},
      {"insert random \"r\"", {kw("INSERT_RANDOM"), str("r")}},
      {"insert  random", {kw("INSERT"), id("random")}},
      {"loopfile2 loopfile KILLTHISLOOP", {kw("LOOPFILE2"), kw("LOOPFILE"), kw("KILLTHISLOOP")}},
      {"set flag fontmatch use time of tval of",
       {kw("SET_FLAG"), kw("FONTMATCH_USE"), kw("TIME_OF"), kw("TVAL_OF")}},
      {"stylecolor1@ a_b", {id("stylecolor1@"), id("a_b")}},
      {"stylecolor1.%x", {id("stylecolor1."), kw("%"), id("x")}},
      {"stylecolor1.%x", {id("stylecolor1.%x")}, true},
      {"exit", {kw("EXIT")}},  // no newline: the end of input follows directly
  };
  for (const auto& c : cases) EXPECT_EQ(scanTemplateTokens(c.text, c.sylvex), c.tokens) << c.text;
}

TEST(TemplateLexer, NulIsATokenLikeAnyStrayByte) {
  // Not the end of the input: what follows it is still read.
  const std::string text("x\0y\x01z", 5);
  // The kw helper takes a C string and would stop at the NUL, leaving an empty kind, so this token
  // is built with an explicit length.
  const TemplateToken nul{std::string(1, '\0'), "", 0};
  EXPECT_EQ(scanTemplateTokens(text, false),
            (std::vector<TemplateToken>{id("x"), nul, id("y"), kw("\x01"), id("z")}));
}

// The 10003 characters must come back as two tokens, neither cut nor split.
TEST(TemplateLexer, KeepsLongValuesWhole) {
  const std::string name(5000, 'n');
  const std::string text(5000, 't');
  EXPECT_EQ(scanTemplateTokens(name + " \"" + text + "\"", false),
            (std::vector<TemplateToken>{{"IDENT", name, 0}, {"STRING", text, 0}}));
}

}  // namespace
}  // namespace calc::lang
