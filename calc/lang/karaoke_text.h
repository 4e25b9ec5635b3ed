// The karaoke text of a Dialogue: line: a flex scanner and a bison grammar
// that split it into k-tags, text runs and override blocks and hand them, in
// text order, to the line model (kTagStep, beginSyllableText) and to
// handleOverrideBlock, which gives blocks their powers: inline template code,
// a comment string, colour keyframes and the position variables.
//
// Reentrant: each parse has its own scanner and parser state; everything the
// actions change lives in the RunContext. Not thread-safe per context.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calc {
class RunContext;
}

namespace calc::lang {

// Parses `text` (copied first, so the actions may change where it came from):
// 0 when the whole text was parsed, 1 after a syntax error, 2 on parser stack
// exhaustion or when the scanner cannot get memory (each reported with inError).
int parseKaraokeText(RunContext& ctx, std::string_view text);

// The action for a brace block that is not a k-tag.
void handleOverrideBlock(RunContext& ctx, std::string_view block);

// Installs parseKaraokeText as the driver's karaoke seam.
void installKaraokeParser(RunContext& ctx);

// One token of the karaoke scanner, for tests and tools.
struct KaraokeToken {
  enum Kind { kKTime, kText, kBlock, kChar } kind;
  double seconds = 0;  // kKTime
  std::string text;    // kText and kBlock: the value; kChar: the byte
  bool operator==(const KaraokeToken&) const = default;
};

// Every token of `text`, in order (scanning only; nothing is called); those
// scanned so far when the scanner cannot get memory.
std::vector<KaraokeToken> scanKaraokeTokens(std::string_view text);

}  // namespace calc::lang
