// The karaoke line model: the line being expanded, the syllable being
// processed and the counters of the pass, and the machine that turns the
// text runs and k-tags reported by the karaoke parser into syllables and
// pieces, emitting each piece through the pass's syllable template.
//
// Texts are bytes in the script's own code page and are never converted; the
// one double-byte rule is Shift-JIS's ideographic blank 0x81 0x40.
//
// Not thread-safe: every call works on one RunContext.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace calc {

class RunContext;

// The Dialogue: line being expanded.
struct KaraLine {
  std::string rawLine;   // the input line as read, line end included
  std::string head;      // "Dialogue: " up to the end of the Style field
  double startTime = 0;  // seconds
  double endTime = 0;
  std::string style;
  std::string text;       // the Text field without its line end
  std::string plainText;  // text with every brace block removed
  std::string commentText;
  int syllableTotal = 0;  // figures of the previous pass (0 in pass 0)
  int charTotal = 0;
  int widthTotal = 0;
};

// The syllable being processed.
struct Syllable {
  std::string text;
  double startTime = 0, endTime = 0;
  double prevStartTime = 0, prevEndTime = 0;
  double nextStartTime = 0, nextEndTime = 0;  // announced by the latest k-tag
  size_t textOffset = 0;                      // where `text` stands in KaraLine::text
  std::string piece;                          // the piece being emitted
  size_t textAfter = 0;                       // offset in KaraLine::text of the text behind the piece
  int pieceFirst = 1;
  int wordFirst = 1;
  int wordLast = 1;
};

// Counters and settings of the pass in progress.
struct PassState {
  int pass = 0;
  int index = 0;
  int wordIndex = 0;
  int sinceSpace = 0;
  int firstOne = 1;
  int lastOne = 0;
  int charCount = 0;
  std::string textSoFar;
  int width = 0;
  int prevWidth = 0;
  std::string fontSpec;
  bool charwise = false, doubleCharwise = false, skipSpace = false;
  bool noKIns = false, spaceFix = false;
  double scaleFactor = 1.0;
  std::array<std::string, 256> textSlots;
  std::string pendingText;
  size_t pendingOffset = 0;  // where pendingText stands in KaraLine::text
  bool textSeen = true;
  bool firstKTag = true, firstText = true;
};

// Fills `line` from a Dialogue: line (without or with its line end). False,
// leaving `line` unchanged, when the line has fewer fields than a Dialogue:
// line or its times do not read as h:m:s.
bool splitDialogueLine(std::string_view dialogue, KaraLine& line);

// The line reset: syllable text and times, counters and running text of the line.
void resetLineState(RunContext& ctx, double start, double end);

// A text run of the karaoke text (called by the karaoke parser); `offset` is
// where it stands in KaraLine::text.
void beginSyllableText(RunContext& ctx, std::string_view text, size_t offset);

// A k-tag of `seconds` at `offset` in KaraLine::text (called by the karaoke
// parser). An empty syllable it inserts stands right before the tag.
void kTagStep(RunContext& ctx, double seconds, size_t offset);

// Processes Syllable::text: word flags, counters, and its pieces.
void processSyllable(RunContext& ctx);

// Emits one piece: runs the syllable template, or writes the "{\k" filler
// for an empty piece with a duration; then advances the running text.
void emitPiece(RunContext& ctx, std::string_view piece);

// The end of the karaoke text: completes and processes the last syllable.
void finishLine(RunContext& ctx);

// Option words of "set flag"; words the dialect does not know change nothing.
void setOption(RunContext& ctx, std::string_view word);

// Text slots 0..255; `slot` is rounded half up, other values do nothing.
void storeText(RunContext& ctx, double slot);
void printStoredText(RunContext& ctx, double slot);

// One final blank removed, then a final Shift-JIS ideographic blank.
std::string stripTrailingSpace(std::string_view text);

}  // namespace calc
