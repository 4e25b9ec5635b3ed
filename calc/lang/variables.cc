/*
 * Turns the names used in templates into numbers, text and yes/no tests. A numeric name is looked
 * for among the built-ins first and then among the user variables; text names have a table of
 * their own. Finding a name and reading its value are separate steps joined by an index, so a
 * caller can resolve a name once and read it many times. Values come from the line, syllable and
 * pass state in RunContext as they are at the moment of the read, and text goes straight to the
 * output script. Arrays are kept apart from both and grow as they are written.
 */
#include "variables.h"

#include <algorithm>

#include "language.h"
#include "run_context.h"
#include "tag_emitters.h"

namespace calc::lang {

// Gives the position of the name's entry, adding one if there is none. Having a slot does not mean
// having a value: find goes by the entry's assigned flag.
size_t UserVariables::slot(std::string_view name) {
  if (auto it = index_.find(name); it != index_.end()) return it->second;
  entries_.push_back({});
  index_.emplace(std::string(name), entries_.size() - 1);
  return entries_.size() - 1;
}

// An empty result tells "never assigned" apart from an assigned 0; lookupVariable later turns it
// into 0.
std::optional<double> UserVariables::find(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end() || !entries_[it->second].assigned) return std::nullopt;
  return entries_[it->second].value;
}

// Null means the name was never set. The array stays owned by this object.
const ArrayVariables::Array* ArrayVariables::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &arrays_[it->second];
}

// The array is registered before the index is checked, so even a rejected write makes the name
// known. That matters to findIndex, which gives 0 for an unknown array but -1 for one whose extent
// is 0.
void ArrayVariables::set(std::string_view name, int index, double value) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    arrays_.push_back({std::string(name)});
    it = index_.emplace(std::string(name), arrays_.size() - 1).first;
  }
  if (index < 0 || index > kMaxIndex) return;
  Array& a = arrays_[it->second];
  // Rounding index + 16 down to a multiple of 8 leaves at least 8 spare elements past the index:
  // 20 gives 36 / 8 * 8 = 32. Old values stay and the new elements are 0.
  if (static_cast<size_t>(index) >= a.elements.size())
    a.elements.resize(static_cast<size_t>((index + 16) / 8 * 8), 0.0);
  a.elements[static_cast<size_t>(index)] = value;
  // The extent is the highest index written, not the allocated size; get and findIndex both stop
  // at it.
  if (index > a.extent) a.extent = index;
}

double ArrayVariables::get(std::string_view name, int index) const {
  const Array* a = find(name);
  // The size check is not redundant: an array named by a rejected write has extent 0 but no
  // elements, so index 0 passes the extent check.
  if (!a || index < 0 || index > a->extent || static_cast<size_t>(index) >= a->elements.size()) return 0;
  return a->elements[static_cast<size_t>(index)];
}

// Expects rising elements and returns the interval the value falls in, from -1 (below the first)
// to extent - 1. With 0, 10, 20, 30 the value 10 gives 1, since an element equal to the value
// belongs to the interval it starts.
double ArrayVariables::findIndex(std::string_view name, double value) const {
  const Array* a = find(name);
  if (!a) return 0;
  for (int j = 0; j < a->extent; ++j)
    if (value < a->elements[static_cast<size_t>(j)]) return j - 1;
  return a->extent - 1;
}

namespace {

// The built-in names, in the order they are matched.
enum class Builtin {
  // These values leave this part of the code as plain ints through builtinIndex and are cast back
  // in builtinValue. They start at 0, which keeps -1 free for "not a built-in". A new name needs a
  // value here, a table row and a case in the switch.
  kNtStart,
  kNtEnd,
  kTStart,
  kTEnd,
  kLtStart,
  kLtEnd,
  kWtStart,
  kWtEnd,
  kNth,
  kNthAll,
  kNChr,
  kNChrAll,
  kNSiz,
  kLnSiz,
  kNSizThisOne,
  kNySizThisOne,
  kNSizAll,
  kBFirstOne,
  kBLastOne,
  kBSylF,
  kNAfterLastSpace,
  kBWordF,
  kBWordL,
  kNthWord,
  kRand,
  kNone
};

constexpr std::pair<std::string_view, Builtin> kBuiltins[] = {
    {"ntstart", Builtin::kNtStart},
    {"ntend", Builtin::kNtEnd},
    {"tstart", Builtin::kTStart},
    {"tend", Builtin::kTEnd},
    {"ltstart", Builtin::kLtStart},
    {"ltend", Builtin::kLtEnd},
    {"wtstart", Builtin::kWtStart},
    {"wtend", Builtin::kWtEnd},
    {"nth", Builtin::kNth},
    {"nthall", Builtin::kNthAll},
    {"nchr", Builtin::kNChr},
    {"nchrall", Builtin::kNChrAll},
    {"nsiz", Builtin::kNSiz},
    {"lnsiz", Builtin::kLnSiz},
    {"nsizthisone", Builtin::kNSizThisOne},
    {"nysizthisone", Builtin::kNySizThisOne},
    {"nsizall", Builtin::kNSizAll},
    {"bfirstone", Builtin::kBFirstOne},
    {"blastone", Builtin::kBLastOne},
    {"bsylf", Builtin::kBSylF},
    {"nafterlastspace", Builtin::kNAfterLastSpace},
    {"bwordf", Builtin::kBWordF},
    {"bwordl", Builtin::kBWordL},
    {"nthword", Builtin::kNthWord},
    {"rand", Builtin::kRand},
};

// Every name a template reads passes here: the length and the first and last
// letters rule out nearly every other name before any bytes are compared.
Builtin findBuiltin(std::string_view name) {
  // front() and back() are undefined on an empty view, so this must come before the loop.
  if (name.empty()) return Builtin::kNone;
  for (const auto& [n, b] : kBuiltins)
    if (n.size() == name.size() && n.front() == name.front() && n.back() == name.back() && n == name) return b;
  return Builtin::kNone;
}

// Drops one newline at most; a CR before it stays part of the name.
std::string_view withoutFinalNewline(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

}  // namespace

int builtinIndex(std::string_view name) {
  const Builtin b = findBuiltin(name);
  return b == Builtin::kNone ? -1 : static_cast<int>(b);
}

// A user variable named like a built-in can be set but is never seen here.
double lookupVariable(RunContext& ctx, std::string_view name) {
  const Builtin b = findBuiltin(name);
  if (b != Builtin::kNone) return builtinValue(ctx, static_cast<int>(b));
  return language(ctx).userVariables.find(name).value_or(0);
}

// Accepts what builtinIndex returned; any other number, -1 included, reads as 0.
double builtinValue(RunContext& ctx, int index) {
  const Syllable& s = ctx.syllable;
  const PassState& p = ctx.passState;
  const KaraLine& l = ctx.line;
  switch (static_cast<Builtin>(index)) {
    case Builtin::kNtStart:
      return s.nextStartTime;
    case Builtin::kNtEnd:
      return s.nextEndTime;
    case Builtin::kTStart:
      return s.startTime;
    case Builtin::kTEnd:
      return s.endTime;
    case Builtin::kLtStart:
      return s.prevStartTime;
    case Builtin::kLtEnd:
      return s.prevEndTime;
    case Builtin::kWtStart:
      return l.startTime;
    case Builtin::kWtEnd:
      return l.endTime;
    case Builtin::kNth:
      return p.index;
    case Builtin::kNthAll:
      return l.syllableTotal;
    case Builtin::kNChr:
      return p.charCount;
    case Builtin::kNChrAll:
      return l.charTotal;
    case Builtin::kNSiz:
      return p.width;
    case Builtin::kLnSiz:
      return p.prevWidth;
    case Builtin::kNSizThisOne:
      return pieceWidth(ctx);
    case Builtin::kNySizThisOne:
      return pieceHeight(ctx);
    case Builtin::kNSizAll:
      return l.widthTotal;
    case Builtin::kBFirstOne:
      return p.firstOne;
    case Builtin::kBLastOne:
      return p.lastOne;
    case Builtin::kBSylF:
      return s.pieceFirst;
    case Builtin::kNAfterLastSpace:
      return p.sinceSpace;
    case Builtin::kBWordF:
      return s.wordFirst;
    case Builtin::kBWordL:
      return s.wordLast;
    case Builtin::kNthWord:
      return p.wordIndex;
    // The one built-in whose read changes state: each read moves the shared generator on, so the
    // order of reads decides the results. The divisor is a double to keep the fraction; a first
    // draw of 41 gives about 0.00125.
    case Builtin::kRand:
      return language(ctx).random.draw() / 32767.0;
    case Builtin::kNone:
      break;
  }
  return 0;
}

namespace {

// kStyle has no row in the table below, as it stands for every name that begins with "style".
enum class TextVariable {
  kText,
  kTextReks,
  kCommentStr,
  kTextSoFar,
  kTextAfter,
  kTextCopy,
  kTextAll,
  kHeaderCopy,
  kCompleteCopy,
  kStyle,
};

constexpr std::pair<std::string_view, TextVariable> kTextVariables[] = {
    {"text", TextVariable::kText},           {"text_reks", TextVariable::kTextReks},
    {"comment_str", TextVariable::kCommentStr}, {"textsofar", TextVariable::kTextSoFar},
    {"textafter", TextVariable::kTextAfter}, {"text_copy", TextVariable::kTextCopy},
    {"text_all", TextVariable::kTextAll},    {"header_copy", TextVariable::kHeaderCopy},
    {"complete_copy", TextVariable::kCompleteCopy},
};

}  // namespace

int textVariableIndex(std::string_view name) {
  name = withoutFinalNewline(name);
  for (const auto& [n, v] : kTextVariables)
    if (n == name) return static_cast<int>(v);
  // Only the prefix is checked, so an unknown name such as "stylefoo" gets an index too and then
  // prints nothing.
  if (name.substr(0, 5) == "style") return static_cast<int>(TextVariable::kStyle);
  return -1;
}

// The name matters only for style variables, whose shared index does not say which one is meant.
void printTextVariable(RunContext& ctx, int index, std::string_view name) {
  const Syllable& s = ctx.syllable;
  const KaraLine& l = ctx.line;
  switch (static_cast<TextVariable>(index)) {
    case TextVariable::kText:
      ctx.out.write(s.piece);
      break;
    case TextVariable::kTextReks:
      ctx.out.write(stripTrailingSpace(s.piece));
      break;
    case TextVariable::kCommentStr:
      ctx.out.write(l.commentText);
      break;
    case TextVariable::kTextSoFar:
      ctx.out.write(ctx.passState.textSoFar);
      break;
    case TextVariable::kTextAfter:
      // substr throws when its start lies past the end, so the offset is capped at the text's
      // length, which then writes nothing.
      ctx.out.write(std::string_view(l.text).substr(std::min(s.textAfter, l.text.size())));
      break;
    case TextVariable::kTextCopy:
      ctx.out.write(l.text);
      break;
    case TextVariable::kTextAll:
      ctx.out.write(l.plainText);
      break;
    case TextVariable::kHeaderCopy:
      ctx.out.write(l.head);
      break;
    case TextVariable::kCompleteCopy:
      ctx.out.write(l.rawLine);
      break;
    case TextVariable::kStyle:
      printStyleVariable(ctx, withoutFinalNewline(name));
      break;
  }
}

void printStringVariable(RunContext& ctx, std::string_view name) {
  const int index = textVariableIndex(name);
  if (index >= 0) printTextVariable(ctx, index, name);
}

// Handles "style" itself, then "stylesize", "stylecolor1" to "stylecolor4" and the colours with a
// final "@". These may carry ".Name" to ask another style than the line's. An unknown style or
// name prints nothing.
void printStyleVariable(RunContext& ctx, std::string_view v) {
  if (v == "style") {
    ctx.out.write(ctx.line.style);
    return;
  }
  std::string target = ctx.line.style;
  if (size_t dot = v.find('.'); dot != std::string_view::npos) {
    std::string_view suffix = v.substr(dot + 1);
    // With '%' the suffix extends the line's own style name: on a line of style Default, ".%x"
    // asks for "Defaultx". Otherwise the suffix replaces the name.
    if (ctx.dialect == Dialect::kSylvex && !suffix.empty() && suffix[0] == '%')
      target.append(suffix.substr(1));
    else
      target = std::string(suffix);
    v = v.substr(0, dot);
  }
  const ScriptStyle* style = ctx.styles.find(target);
  if (!style) return;
  if (v == "stylesize") {
    ctx.out.print("%d", style->fontSize);
  } else if (v.size() == 12 && v.substr(0, 10) == "stylecolor" && v[10] >= '1' && v[10] <= '4' &&
             v[11] == '@') {
    // The length test has made positions 10 and 11 readable. This call counts colours from 1,
    // while the array below counts from 0.
    printColourAtFetchTime(ctx, v[10] - '0');
  } else if (v.size() == 11 && v.substr(0, 10) == "stylecolor" && v[10] >= '1' && v[10] <= '4') {
    const std::string* colours[] = {&style->colour1, &style->colour2, &style->colour3, &style->colour4};
    ctx.out.write(*colours[v[10] - '1']);
  }
}

// "auto" is resolved at once from the current line's style into size, italic, weight and font
// name, so a later change of line does not alter it. Bold 0 gives weight 400 and bold 1 gives
// 1000. If the style is unknown, the word "auto" itself stays.
void setFontSpec(RunContext& ctx, std::string_view fontSpec) {
  PassState& p = ctx.passState;
  p.fontSpec = std::string(fontSpec);
  if (fontSpec != "auto") return;
  if (const ScriptStyle* s = ctx.styles.find(ctx.line.style))
    p.fontSpec = platform::console::format("%d,%d,%d,%s", s->fontSize, s->italic, s->bold * 600 + 400,
                                           s->fontName.c_str());
}

bool textLock(RunContext& ctx, std::string_view name) {
  name = withoutFinalNewline(name);
  const std::string& piece = ctx.syllable.piece;
  // A piece must equal the name in full; only an empty piece falls back to searching the whole
  // line.
  return piece == name || (piece.empty() && ctx.line.text.find(name) != std::string::npos);
}

// Searches the line with its tags still in it, so "kara" is not found in "{\k30}ka{\k20}ra", but
// "k30" is.
bool textFind(RunContext& ctx, std::string_view name) {
  return ctx.line.text.find(withoutFinalNewline(name)) != std::string::npos;
}

// Part of the style's name is enough: "Def" matches Default.
bool styleLock(RunContext& ctx, std::string_view name) {
  return ctx.line.style.find(withoutFinalNewline(name)) != std::string::npos;
}

}  // namespace calc::lang
