// Expressions: precedence, associativity, functions, evaluation order, and
// parser stacks that grow for deep input but stop at their limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lang_fixture.h"
#include "variables.h"

namespace calc::lang {
namespace {

using testing::LangRun;

struct ExprCase {
  const char* expr;
  double value;
};

TEST(Expressions, ComputeAsTheLanguageDefines) {
  // Unary minus binds tighter than the power, so -2^2 is 4, and powers group from the right: 2^3^2
  // is 2^9. INTROUND(7.5, 2) is 8 % 2, while -7.6 counts as -7 and leaves -1.
  const ExprCase cases[] = {
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"8-3-2", 3},
      {"8/4/2", 1},
      {"-2^2", 4},
      {"2^3^2", 512},
      {"2^-1", 0.5},
      {"- -3", 3},
      {"2*-3", -6},
      {".5+5.", 5.5},
      {"SWITCH(0.5, 10, 20)", 20},
      {"SWITCH(0.49, 10, 20)", 10},
      {"MIN(3, 3)", 3},
      {"MAX(3, 3)", 3},
      {"MIN(2, 3)", 2},
      {"MAX(2, 3)", 3},
      {"TRUNC(-0.5)", -1},
      {"TRUNC(-1.5)", -2},
      {"TRUNC(2.7)", 2},
      {"SIGN(0)", 0},
      {"SIGN(0.5)", 5000},
      {"INTROUND(7.5, 2)", 0},
      {"INTROUND(-7.6, 3)", -1},
      {"INTROUND(7.4, 3)", 1},
      {"INTROUND(5, 0.4)", 0},  // divisor rounds to 0: no crash
      {"INTROUND(5, -1)", 0},
      {"SIN(0)", 0},
      {"COS(0)", 1},
      {"nosuchvar", 0},
      {"nosuchvar[3]", 0},
      {"FINDINDEX(nosucharray, 3)", 0},
      {"textfindbool ka", 1},
      {"textfindbool zz", 0},
      {"pixbuf(1, 1)", 0},  // no font description: nothing drawn
      {"(((((((((1)))))))))", 1},
  };
  for (const auto& c : cases) {
    LangRun r;
    // Gives the textfindbool cases something to search: ka occurs in it, zz does not.
    r.ctx.line.text = "{\\k20}ka";
    r.run(std::string("x = ") + c.expr + "\n");
    EXPECT_DOUBLE_EQ(r.var("x"), c.value) << c.expr;
    // An empty console shows that no case was reported as a syntax error.
    EXPECT_EQ(r.console.text(), "") << c.expr;
  }
}

TEST(Expressions, SignOfWholeNumbersIsNearOne) {
  LangRun r;
  r.run("x = SIGN(-3)\n");
  EXPECT_NEAR(r.var("x"), -3 / 3.0001, 1e-12);
}

TEST(Expressions, DivisionByZeroFollowsDoubleArithmetic) {
  LangRun r;
  r.run("x = 1/0\ny = 0/0\n");
  EXPECT_EQ(r.var("x"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(r.var("y")));
}

TEST(Expressions, OperandsAreEvaluatedLeftToRight) {
  // The generator's first draws are 41, 18467, 6334: rand - rand takes 41 first.
  LangRun r;
  // The third draw, 6334, gives about 0.19, which is below 2, so MIN hands the draw itself to y.
  r.run("x = rand - rand\ny = MIN(rand, 2)\n");
  EXPECT_DOUBLE_EQ(r.var("x"), (41 - 18467) / 32767.0);
  EXPECT_DOUBLE_EQ(r.var("y"), 6334 / 32767.0);
}

TEST(Expressions, DeepInputGrowsTheStacks) {
  LangRun r;
  std::string nested = std::string(600, '(') + "1" + std::string(600, ')');
  std::string chain = "1";
  // Powers group from the right, so all 401 operands are on the stack before the first one is
  // computed. That is also more than the 32 values runProgram keeps without the heap.
  for (int i = 0; i < 400; ++i) chain += "^1";
  r.run("x = " + nested + "\ny = " + chain + "\n");
  EXPECT_EQ(r.var("x"), 1);
  EXPECT_EQ(r.var("y"), 1);
  EXPECT_EQ(r.console.text(), "");
}

TEST(Expressions, StackLimitIsReportedNotOverrun) {
  LangRun r;
  language(r.ctx).templateName = "deep.txt";
  EXPECT_EQ(calc::lang::runTemplateText(r.ctx, "x = " + std::string(10000, '(') + "1\n"), 2);
  EXPECT_EQ(r.console.text(), "\n\n-= outError: parser stack overflow\n-= in file: deep.txt\n-= at:(");
  EXPECT_EQ(r.console.keyWaits(), 1);
  // The assignment did not run: x reads as -12345, not 1.
  EXPECT_EQ(r.var("x"), -12345);
}

}  // namespace
}  // namespace calc::lang
