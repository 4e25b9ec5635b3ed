// Internal: the state shared by the karaoke scanner, its grammar and the
// functions that drive them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace calc {
class RunContext;
}

namespace calc::lang {

// A stretch of the parse's input.
struct Span {
  size_t offset;
  size_t length;
};

// A k-tag token's value: its seconds and where it stands in the input.
struct KTag {
  double seconds;
  size_t offset;
};

struct KaraokeParse {
  RunContext* ctx = nullptr;  // none while only scanning
  std::string input;          // the parser's own copy of the text
  size_t pos = 0;             // scanner position in input
  Span lexeme{0, 0};          // the token last scanned

  std::string_view text(Span s) const { return std::string_view(input).substr(s.offset, s.length); }
};

// Seconds of a k-tag lexeme such as "{\kf35}" (centiseconds x 0.01).
double kTagSeconds(std::string_view lexeme);

}  // namespace calc::lang
