/*
 * Builds the instruction list of a template and runs it on a stack of doubles. While compiling,
 * emit appends instructions and follows the stack depth, and addText stores the strings they refer
 * to by index. runProgram then sizes its stack once from maxDepth, and so can push without bounds
 * checks. It walks the code in order, reading variables and arrays from the run's LanguageState
 * and sending output to ctx.out and messages to ctx.console, until kEnd or a condition that stops
 * the template.
 */
#include "template_program.h"

#include <cmath>
#include <memory>

#include "error_reports.h"
#include "karaoke_line.h"
#include "language.h"
#include "numbers.h"
#include "passes.h"
#include "run_context.h"
#include "tag_emitters.h"
#include "variables.h"

namespace calc::lang {

// pops and pushes must match what runProgram does to n for the same op, because the stack is sized
// from these counts alone. For 1+2*3 the three pushes, kMul and kAdd take depth through 1, 2, 3,
// 2, 1, so maxDepth ends at 3.
void TemplateProgram::emit(Op op, int pops, int pushes, uint32_t a, uint32_t b, double x) {
  code.push_back({op, a, b, x});
  // The grammar only reduces over values it has: pops never exceed the depth.
  depth = depth - static_cast<size_t>(pops) + static_cast<size_t>(pushes);
  if (depth > maxDepth) maxDepth = depth;
}

// Copies the text, so the program does not depend on the template source staying alive. Equal
// texts are not merged: each call gets a new index, and kError relies on its message and lexeme
// having neighbouring ones.
uint32_t TemplateProgram::addText(std::string_view text) {
  texts.emplace_back(text);
  return static_cast<uint32_t>(texts.size() - 1);
}

namespace {

// INTROUND: a divisor that rounds to 0 gives 0 rather than a crash; INT_MIN % -1 would trap too.
double intRound(double x, double y) {
  const int a = toNearestInt(x), b = toNearestInt(y);
  // Any integer leaves remainder 0 when divided by -1, so the shortcut gives the same result as
  // the division. Otherwise the remainder has the sign of a: -7 and 3 give -1.
  return (b == 0 || b == -1) ? 0 : a % b;
}

}  // namespace

// The loop has no end test and the indices into texts are not checked, so the code must end with
// kEnd and ctx must be the run the program was compiled for.
int runProgram(RunContext& ctx, const TemplateProgram& program) {
  LanguageState& lang = language(ctx);
  // The values of expressions in flight; most templates need a handful.
  double small[32];
  std::unique_ptr<double[]> large;
  double* v = small;
  // A depth of 32 still fits the local array; from 33 on the values live on the heap, and large
  // frees them at whichever return is taken.
  if (program.maxDepth > sizeof small / sizeof small[0]) {
    large = std::make_unique<double[]>(program.maxDepth);
    v = large.get();
  }
  // The top value is v[n - 1]. Binary operations lower n first, which leaves the left operand at
  // v[n - 1] and the right one at v[n]: 8-3 starts as {8, 3} with n = 2 and stores 5 in v[0].
  size_t n = 0;  // values on the stack
  const std::vector<std::string>& texts = program.texts;
  for (const Instr* i = program.code.data();; ++i) {
    switch (i->op) {
      case Op::kPush:
        v[n++] = i->x;
        break;
      case Op::kBuiltin:
        v[n] = builtinValue(ctx, static_cast<int>(i->a));
        ++n;
        break;
      case Op::kUser:
        v[n++] = lang.userVariables.valueAt(i->a);
        break;
      case Op::kArrayGet:
        v[n - 1] = lang.arrays.get(texts[i->a], toNearestInt(v[n - 1]));
        break;
      case Op::kNeg:
        v[n - 1] = -v[n - 1];
        break;
      case Op::kAdd:
        --n;
        v[n - 1] = v[n - 1] + v[n];
        break;
      case Op::kSub:
        --n;
        v[n - 1] = v[n - 1] - v[n];
        break;
      case Op::kMul:
        --n;
        v[n - 1] = v[n - 1] * v[n];
        break;
      case Op::kDiv:
        --n;
        v[n - 1] = v[n - 1] / v[n];
        break;
      case Op::kPow:
        --n;
        v[n - 1] = std::pow(v[n - 1], v[n]);
        break;
      case Op::kSin:
        v[n - 1] = std::sin(v[n - 1]);
        break;
      case Op::kCos:
        v[n - 1] = std::cos(v[n - 1]);
        break;
      case Op::kTrunc:
        // Rounds down, not towards zero: -0.5 becomes -1.
        v[n - 1] = std::floor(v[n - 1]);
        break;
      case Op::kSign:
        // Only near 1 or -1 for larger values: 3 gives 3/3.0001. The 0.0001 keeps 0 from being
        // divided by 0, and 0.5, whose whole part is 0, gives 5000.
        v[n - 1] = v[n - 1] / (std::fabs(std::trunc(v[n - 1])) + 0.0001);
        break;
      case Op::kIntRound:
        --n;
        v[n - 1] = intRound(v[n - 1], v[n]);
        break;
      case Op::kMin:
        --n;
        v[n - 1] = v[n - 1] < v[n] ? v[n - 1] : v[n];
        break;
      case Op::kMax:
        --n;
        v[n - 1] = v[n - 1] > v[n] ? v[n - 1] : v[n];
        break;
      case Op::kSwitch:
        // The condition stays at v[n - 1] with the two choices above it. Both were computed before
        // this point, so a random draw in the choice not taken has still happened.
        n -= 2;
        v[n - 1] = v[n - 1] < 0.5 ? v[n] : v[n + 1];
        break;
      case Op::kPixbuf:
        --n;
        v[n - 1] = pixelAt(ctx, v[n - 1], v[n]);
        break;
      case Op::kFindIndex:
        v[n - 1] = lang.arrays.findIndex(texts[i->a], v[n - 1]);
        break;
      case Op::kTextFindBool:
        v[n++] = textFind(ctx, texts[i->a]) ? 1 : 0;
        break;

      case Op::kPrintMs:
        printMilliseconds(ctx, v[--n]);
        break;
      case Op::kWrite:
        ctx.out.writeWithoutLineEnds(texts[i->a]);  // converted when compiled
        break;
      case Op::kSetUser:
        lang.userVariables.setAt(i->a, v[--n]);
        break;
      case Op::kArraySet:
        n -= 2;
        lang.arrays.set(texts[i->a], toNearestInt(v[n]), v[n + 1]);
        break;
      case Op::kInsert:
        // b is unsigned in the instruction; read back as an int, a negative value means there is
        // nothing to print.
        if (static_cast<int>(i->b) >= 0) printTextVariable(ctx, static_cast<int>(i->b), texts[i->a]);
        break;
      case Op::kPosOf:
        printRounded(ctx, v[--n]);
        break;
      case Op::kHexOf:
        printHex(ctx, v[--n]);
        break;
      case Op::kCharOf:
        printChar(ctx, v[--n]);
        break;
      case Op::kColorOf:
        printColourHex(ctx, v[--n]);
        break;
      case Op::kTimeOf:
        printTimeOf(ctx, v[--n]);
        break;
      case Op::kPrints:
        ctx.console.write(texts[i->a]);
        break;
      case Op::kPrintv:
        ctx.console.print("%f", v[--n]);
        break;
      case Op::kColoringOff:
        n -= 2;
        emitColourTrack(ctx, v[n], v[n + 1]);
        break;
      case Op::kBorderline:
        n -= 2;
        // The operands are popped before the test, so the stack stays balanced when no handler is
        // set.
        if (auto& f = lang.borderPart) f(ctx, v[n], v[n + 1]);
        break;
      case Op::kStore:
        storeText(ctx, v[--n]);
        break;
      case Op::kGet:
        printStoredText(ctx, v[--n]);
        break;
      case Op::kFontmatch:
        setFontSpec(ctx, texts[i->a]);
        break;
      case Op::kSetFlag:
        setOption(ctx, texts[i->a]);
        break;
      case Op::kLoopfile:
        registerLoopFile(ctx, texts[i->a], v[--n], 1);
        break;
      case Op::kLoopfile2:
        n -= 2;
        registerLoopFile(ctx, texts[i->a], v[n], v[n + 1]);
        break;
      case Op::kKillThisLoop:
        killCurrentLoop(ctx);
        break;
      case Op::kInsertRandom:
        // The test comes before the cast because a negative count would turn into a huge unsigned
        // one.
        if (int count = toNearestInt(v[--n]); count > 0) lang.random.skip(static_cast<uint64_t>(count));
        break;
      case Op::kTextlock:
        // A failed condition ends the template with the same result as a normal end; what was
        // written before it stays written.
        if (!textLock(ctx, texts[i->a])) return 0;
        break;
      case Op::kStylelock:
        if (!styleLock(ctx, texts[i->a])) return 0;
        break;
      case Op::kTextfind:
        if (!textFind(ctx, texts[i->a])) return 0;
        break;
      case Op::kNotTextfind:
        if (textFind(ctx, texts[i->a])) return 0;
        break;
      case Op::kLowkill:
        n -= 2;
        // The comparison is false when either value is NaN, so the template then goes on.
        if (v[n] < v[n + 1]) {
          ctx.console.print("lowkill yes %f<%f\n", v[n], v[n + 1]);
          return 0;
        }
        ctx.console.print("lowkill no %f>=%f\n", v[n], v[n + 1]);
        break;
      case Op::kConsole:
        ctx.console.write(texts[i->a]);
        break;
      case Op::kError:
        n = 0;  // what the line in error had computed is dropped with it
        // Set before the call because outError prints this lexeme as the place of the error. The
        // run then continues with the next instruction.
        lang.templateLexeme.assign(texts[i->a + 1]);
        outError(ctx, texts[i->a]);
        break;
      case Op::kEnd:
        return static_cast<int>(i->a);
    }
  }
}

}  // namespace calc::lang
