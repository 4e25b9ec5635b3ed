#include "variables.h"

#include <algorithm>

#include "language.h"
#include "run_context.h"
#include "tag_emitters.h"

namespace calc::lang {

void UserVariables::set(std::string_view name, double value) {
  for (Entry& e : entries_) {
    if (e.name == name) {
      e.value = value;
      return;
    }
  }
  entries_.push_back({std::string(name), value});
}

std::optional<double> UserVariables::find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return e.value;
  return std::nullopt;
}

const ArrayVariables::Array* ArrayVariables::find(std::string_view name) const {
  for (const Array& a : arrays_)
    if (a.name == name) return &a;
  return nullptr;
}

void ArrayVariables::set(std::string_view name, int index, double value) {
  auto it = std::find_if(arrays_.begin(), arrays_.end(), [&](const Array& a) { return a.name == name; });
  if (it == arrays_.end()) {
    arrays_.push_back({std::string(name)});
    it = arrays_.end() - 1;
  }
  if (index < 0 || index > kMaxIndex) return;
  Array& a = *it;
  if (static_cast<size_t>(index) >= a.elements.size())
    a.elements.resize(static_cast<size_t>((index + 16) / 8 * 8), 0.0);
  a.elements[static_cast<size_t>(index)] = value;
  if (index > a.extent) a.extent = index;
}

double ArrayVariables::get(std::string_view name, int index) const {
  const Array* a = find(name);
  if (!a || index < 0 || index > a->extent || static_cast<size_t>(index) >= a->elements.size()) return 0;
  return a->elements[static_cast<size_t>(index)];
}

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
  if (name.empty()) return Builtin::kNone;
  for (const auto& [n, b] : kBuiltins)
    if (n.size() == name.size() && n.front() == name.front() && n.back() == name.back() && n == name) return b;
  return Builtin::kNone;
}

std::string_view withoutFinalNewline(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

}  // namespace

double lookupVariable(RunContext& ctx, std::string_view name) {
  const Syllable& s = ctx.syllable;
  const PassState& p = ctx.passState;
  const KaraLine& l = ctx.line;
  switch (findBuiltin(name)) {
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
    case Builtin::kRand:
      return language(ctx).random.draw() / 32767.0;
    case Builtin::kNone:
      break;
  }
  return language(ctx).userVariables.find(name).value_or(0);
}

void printStringVariable(RunContext& ctx, std::string_view name) {
  name = withoutFinalNewline(name);
  const Syllable& s = ctx.syllable;
  const KaraLine& l = ctx.line;
  if (name == "text") {
    ctx.out.write(s.piece);
  } else if (name == "text_reks") {
    ctx.out.write(stripTrailingSpace(s.piece));
  } else if (name == "comment_str") {
    ctx.out.write(l.commentText);
  } else if (name == "textsofar") {
    ctx.out.write(ctx.passState.textSoFar);
  } else if (name == "textafter") {
    ctx.out.write(std::string_view(l.text).substr(std::min(s.textAfter, l.text.size())));
  } else if (name == "text_copy") {
    ctx.out.write(l.text);
  } else if (name == "text_all") {
    ctx.out.write(l.plainText);
  } else if (name == "header_copy") {
    ctx.out.write(l.head);
  } else if (name == "complete_copy") {
    ctx.out.write(l.rawLine);
  } else if (name.substr(0, 5) == "style") {
    printStyleVariable(ctx, name);
  }
}

void printStyleVariable(RunContext& ctx, std::string_view v) {
  if (v == "style") {
    ctx.out.write(ctx.line.style);
    return;
  }
  std::string target = ctx.line.style;
  if (size_t dot = v.find('.'); dot != std::string_view::npos) {
    std::string_view suffix = v.substr(dot + 1);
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
    printColourAtFetchTime(ctx, v[10] - '0');
  } else if (v.size() == 11 && v.substr(0, 10) == "stylecolor" && v[10] >= '1' && v[10] <= '4') {
    const std::string* colours[] = {&style->colour1, &style->colour2, &style->colour3, &style->colour4};
    ctx.out.write(*colours[v[10] - '1']);
  }
}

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
  return piece == name || (piece.empty() && ctx.line.text.find(name) != std::string::npos);
}

bool textFind(RunContext& ctx, std::string_view name) {
  return ctx.line.text.find(withoutFinalNewline(name)) != std::string::npos;
}

bool styleLock(RunContext& ctx, std::string_view name) {
  return ctx.line.style.find(withoutFinalNewline(name)) != std::string::npos;
}

}  // namespace calc::lang
