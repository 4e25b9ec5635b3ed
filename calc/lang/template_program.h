// A template compiled once: the instruction list the template grammar builds
// (template_grammar.y) and the machine that carries it out. The grammar used
// to act while it parsed, at every run of a piece; it now emits, at each
// reduction, the instruction that stood for the action, so a run does in the
// same order what the parse did: expressions become stack operations in the
// order their rules were reduced (operands left to right), a statement runs
// where its newline ended it, and a syntax error is reported where the parser
// found it, after whatever of its line had been reduced. A template that
// stops early therefore never reports the errors behind the stop.
//
// Names are resolved when compiling: built-in variables to their accessor,
// user variables to their entry in the run's table, text variables to their
// kind. A program belongs to the run whose LanguageState compiled it.
//
// Not thread-safe: each program runs on its run's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calc {
class RunContext;
}

namespace calc::lang {

struct ScannedToken;

enum class Op : uint8_t {
  // Expressions: push a value, or replace the operands on top by the result.
  kPush,     // x
  kBuiltin,  // a: the built-in variable
  kUser,     // a: the user variable's entry
  kArrayGet, // a: the array's name
  kNeg,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kPow,
  kSin,
  kCos,
  kTrunc,
  kSign,
  kIntRound,
  kMin,
  kMax,
  kSwitch,
  kPixbuf,
  kFindIndex,     // a: the array's name
  kTextFindBool,  // a: the text
  // Statements: take their operands off the stack.
  kPrintMs,
  kWrite,  // a: the text with its line ends already CR LF
  kSetUser,
  kArraySet,  // a: the array's name
  kInsert,    // a: the name, b: its text variable
  kPosOf,
  kHexOf,
  kCharOf,
  kColorOf,
  kTimeOf,
  kPrints,  // a: the text
  kPrintv,
  kColoringOff,
  kBorderline,
  kStore,
  kGet,
  kFontmatch,  // a: the text
  kSetFlag,    // a: the text
  kLoopfile,   // a: the name
  kLoopfile2,  // a: the name
  kKillThisLoop,
  kInsertRandom,
  kTextlock,     // a: the text
  kStylelock,    // a: the text
  kTextfind,     // a: the text
  kNotTextfind,  // a: the text
  kLowkill,
  kConsole,  // a: the text
  kError,    // a: the message, a + 1: the lexeme; the values of the line are dropped
  kEnd,      // a: the result
};

struct Instr {
  Op op;
  uint32_t a = 0;
  uint32_t b = 0;
  double x = 0;
};

struct TemplateProgram {
  std::vector<Instr> code;  // ends with kEnd
  std::vector<std::string> texts;
  size_t maxDepth = 0;  // the most values the stack holds

  // While compiling: the values the stack holds at this point.
  size_t depth = 0;
  void emit(Op op, int pops, int pushes, uint32_t a = 0, uint32_t b = 0, double x = 0);
  uint32_t addText(std::string_view text);
};

// Compiles `text`, read from `tokens` when given (they must be the text's,
// ending with the end of input), else lexed as it is parsed. Throws
// ScannerFailure when the lexer cannot get memory.
void compileTemplate(RunContext& ctx, std::string_view text, const std::vector<ScannedToken>* tokens,
                     TemplateProgram* program);

// Carries the program out; the parser's result: 0 accepted or stopped, 1 gave
// up after a syntax error at the end, 2 stack exhaustion.
int runProgram(RunContext& ctx, const TemplateProgram& program);

}  // namespace calc::lang
