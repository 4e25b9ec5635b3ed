#include "karaoke_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "run_context.h"

namespace calc {

namespace {

// "%lf:%lf:%lf" as h, m, s -> seconds. None when three numbers do not read.
std::optional<double> readTime(std::string_view field) {
  // sscanf needs a terminated string; the field is copied, so the scan cannot
  // run into the next field or past the line.
  std::string copy(field);
  double h, m, s;
  if (std::sscanf(copy.c_str(), "%lf:%lf:%lf", &h, &m, &s) != 3) return std::nullopt;
  double t = m * 60 + s + h * 3600;
  if (!std::isfinite(t)) return std::nullopt;
  return t;
}

// Duration in centiseconds rounded half up, kept within int.
int centiseconds(double seconds) {
  double cs = seconds * 100 + 0.5;
  if (!(cs < static_cast<double>(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return static_cast<int>(cs);
}

}  // namespace

bool splitDialogueLine(std::string_view dialogue, KaraLine& line) {
  std::string_view s = dialogue;
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);

  // The Layer field runs from behind "Dialogue: " to its comma.
  size_t p = s.find(',', std::min<size_t>(10, s.size()));
  if (p == std::string_view::npos) return false;
  size_t startField = p + 1;
  size_t endComma = s.find(',', startField);
  if (endComma == std::string_view::npos) return false;
  size_t endField = endComma + 1;
  size_t styleComma = s.find(',', endField);
  if (styleComma == std::string_view::npos) return false;
  size_t styleField = styleComma + 1;
  // An empty Style field ends at once: its own comma is its end.
  size_t styleEnd = s.find(',', styleField);
  if (styleEnd == std::string_view::npos) return false;
  // Name, MarginL, MarginR, MarginV and Effect.
  size_t q = styleEnd;
  for (int i = 0; i < 5; ++i) {
    q = s.find(',', q + 1);
    if (q == std::string_view::npos) return false;
  }
  auto start = readTime(s.substr(startField, endComma - startField));
  auto end = readTime(s.substr(endField, styleComma - endField));
  if (!start || !end) return false;

  line.startTime = *start;
  line.endTime = *end;
  line.style.assign(s.substr(styleField, styleEnd - styleField));
  line.head.assign(s.substr(0, styleEnd));
  line.text.assign(s.substr(q + 1));

  // Brace blocks removed; an unclosed "{" drops everything from it on.
  line.plainText.clear();
  std::string_view t = line.text;
  size_t pos = 0;
  for (;;) {
    size_t open = t.find('{', pos);
    if (open == std::string_view::npos) {
      line.plainText.append(t.substr(pos));
      break;
    }
    line.plainText.append(t.substr(pos, open - pos));
    size_t close = t.find('}', open);
    if (close == std::string_view::npos) break;
    pos = close + 1;
  }
  return true;
}

void resetLineState(RunContext& ctx, double start, double end) {
  Syllable& syl = ctx.syllable;
  PassState& ps = ctx.passState;
  syl.text.clear();
  ps.pendingText.clear();
  ps.pendingOffset = 0;
  syl.startTime = syl.endTime = start;
  syl.prevStartTime = syl.prevEndTime = start;
  syl.nextStartTime = syl.nextEndTime = start;
  ctx.line.startTime = start;
  ctx.line.endTime = end;
  ps.firstKTag = ps.firstText = true;
  ps.index = ps.charCount = ps.width = ps.prevWidth = 0;
  ps.textSoFar.clear();
}

void beginSyllableText(RunContext& ctx, std::string_view text, size_t offset) {
  PassState& ps = ctx.passState;
  ps.textSeen = true;
  ctx.syllable.text = std::move(ps.pendingText);
  ctx.syllable.textOffset = ps.pendingOffset;
  ps.pendingText.assign(text);
  ps.pendingOffset = offset;
  if (ps.firstText) {
    ps.firstText = false;
  } else {
    processSyllable(ctx);  // the run before `text` is complete now
  }
}

void kTagStep(RunContext& ctx, double seconds, size_t offset) {
  PassState& ps = ctx.passState;
  Syllable& syl = ctx.syllable;
  // Two k-tags in a row: the empty syllable between them gets the first one's time.
  if (!ps.textSeen) beginSyllableText(ctx, {}, offset);
  ps.textSeen = false;
  syl.prevStartTime = syl.startTime;
  syl.prevEndTime = syl.endTime;
  syl.startTime = syl.nextStartTime;
  syl.endTime = syl.nextEndTime;
  if (ps.firstKTag) {
    ps.firstKTag = false;  // the first announced interval starts at the line start
  } else {
    syl.nextStartTime = syl.nextEndTime;
  }
  syl.nextEndTime = syl.nextStartTime + seconds;
}

void processSyllable(RunContext& ctx) {
  PassState& ps = ctx.passState;
  Syllable& syl = ctx.syllable;
  // A copy: the templates run for the pieces may not change what is being cut.
  const std::string text = syl.text;
  const size_t n = text.size();
  if (n > 0) {
    syl.wordFirst = syl.wordLast;
    syl.wordLast = 0;
  }
  for (char c : text) {
    if (c == ' ') {
      ps.sinceSpace = 0;
      syl.wordLast = 1;
    }
  }
  // The text after a syllable or piece starts behind its own bytes, not behind
  // an earlier run of the same letters.
  const size_t at = syl.textOffset;
  syl.textAfter = at + n;

  if (!ps.charwise && !ps.doubleCharwise) {
    emitPiece(ctx, text);
  } else {
    const bool pairs = ps.doubleCharwise;
    const int w = syl.wordLast;
    size_t k = 0;
    while (k < n) {
      if (text[k] == '\\' && k + 1 < n && (text[k + 1] == 'n' || text[k + 1] == 'N')) {
        ps.textSoFar.append("\\n");  // a line break code is no piece
        k += 2;
        continue;
      }
      size_t len = 1;
      if (pairs && k + 1 < n && text[k] != ' ' && (ctx.traits.pairsLetterV || text[k] != 'v')) len = 2;
      syl.textAfter = at + k + len;
      const size_t lastStart = pairs ? n - 2 : n - 1;  // n >= 1 here; n - 2 wraps only when n == 1
      syl.wordLast = (k == lastStart) ? w : 0;
      syl.pieceFirst = k == 0 ? 1 : 0;
      emitPiece(ctx, std::string_view(text).substr(k, len));
      syl.wordFirst = 0;
      k += len;
    }
  }
  ps.sinceSpace += 1;
  ps.index += 1;
  if (n > 0) ps.firstOne = 0;
  // wordLast is recomputed only for non-empty syllables, so an empty syllable
  // after a word end counts one more word.
  if (syl.wordLast == 1) ps.wordIndex += 1;
}

void emitPiece(RunContext& ctx, std::string_view piece) {
  PassState& ps = ctx.passState;
  Syllable& syl = ctx.syllable;
  ctx.measurer->pieceChanged();
  ++ctx.piecesStarted;
  syl.piece.assign(piece);
  if (!piece.empty()) {
    if (!(ps.skipSpace && piece == " ")) runTemplatePass(ctx);
  } else if (syl.endTime - syl.startTime > 0.0000001 && ps.fontSpec.empty() && !ps.noKIns) {
    // An empty syllable keeps its time in the output.
    char buf[24] = {'{', '\\', 'k'};  // "{\k%d}"
    char* end = std::to_chars(buf + 3, buf + sizeof buf - 1, centiseconds(syl.endTime - syl.startTime)).ptr;
    *end++ = '}';
    ctx.out.writeWithoutLineEnds(std::string_view(buf, static_cast<size_t>(end - buf)));
  }
  ps.charCount += static_cast<int>(piece.size());
  ps.textSoFar.append(piece);
  ps.prevWidth = ps.width;
  if (!ps.fontSpec.empty() && !ps.textSoFar.empty()) ps.width = ctx.measurer->measureTextSoFar(ctx);
}

void finishLine(RunContext& ctx) {
  ctx.passState.lastOne = 1;
  // The closing k-tag first completes a pending syllable when the text ended
  // in a k-tag; only then is the last text taken. Taking it before would
  // process that syllable twice and lose the empty one the tag announced.
  kTagStep(ctx, 0, ctx.line.text.size());
  ctx.syllable.text = ctx.passState.pendingText;
  ctx.syllable.textOffset = ctx.passState.pendingOffset;
  processSyllable(ctx);
}

void setOption(RunContext& ctx, std::string_view word) {
  PassState& ps = ctx.passState;
  if (word == "charwise")
    ps.charwise = true;
  else if (word == "doublecharwise")
    ps.doubleCharwise = true;
  else if (word == "skipspace")
    ps.skipSpace = true;
  else if (word == "spacefix")
    ps.spaceFix = true;
  else if (word == "no_k_ins")
    ps.noKIns = true;
  else if (word == "fsmuldotfive" && ctx.traits.knowsFsMulDotFive)
    ps.scaleFactor = 1.5;
}

namespace {
// Slot numbers arrive as doubles, rounded half up: 255.4 is slot 255, 255.6 none.
std::optional<size_t> slotIndex(double x) {
  if (!(x >= 0 && x + 0.5 < 256)) return std::nullopt;
  return static_cast<size_t>(x + 0.5);
}
}  // namespace

void storeText(RunContext& ctx, double slot) {
  if (auto i = slotIndex(slot)) ctx.passState.textSlots[*i] = ctx.syllable.piece;
}

void printStoredText(RunContext& ctx, double slot) {
  if (auto i = slotIndex(slot)) ctx.out.write(ctx.passState.textSlots[*i]);
}

std::string stripTrailingSpace(std::string_view text) {
  if (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() >= 2 && static_cast<unsigned char>(text[text.size() - 2]) == 0x81 &&
      static_cast<unsigned char>(text.back()) == 0x40)
    text.remove_suffix(2);
  return std::string(text);
}

}  // namespace calc
