#include "karaoke_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "colour_tracks.h"
#include "error_reports.h"
#include "karaoke_grammar.hh"
#include "karaoke_parse.h"
// The scanner takes the token value as its first argument.
#define YY_DECL int karalex(KARASTYPE* yylval, yyscan_t yyscanner)
#include "karaoke_scanner.hh"
YY_DECL;
#include "language.h"
#include "run_context.h"
#include "scanner_failure.h"

namespace calc::lang {

namespace {

// One scanner over a copy of the parse's input, destroyed with its buffer.
// Throws ScannerFailure when it cannot get memory.
class Scanner {
 public:
  explicit Scanner(KaraokeParse& kp) {
    if (karalex_init_extra(&kp, &scanner_) != 0) throw ScannerFailure{"out of memory"};
    try {
      // The input is scanned in pieces of at most INT_MAX bytes only in theory:
      // a line that long cannot be read into memory twice anyway.
      buffer_ = kara_scan_bytes(kp.input.data(), static_cast<int>(std::min<size_t>(kp.input.size(), INT_MAX)),
                                scanner_);
    } catch (const ScannerFailure&) {
      karalex_destroy(scanner_);
      throw;
    }
  }
  ~Scanner() {
    kara_delete_buffer(buffer_, scanner_);
    karalex_destroy(scanner_);
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  yyscan_t get() const { return scanner_; }

 private:
  yyscan_t scanner_ = nullptr;
  YY_BUFFER_STATE buffer_ = nullptr;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// ASS allows decimal positions; the fraction is dropped as an int read drops it.
char* skipFraction(char* p) {
  if (*p != '.') return p;
  ++p;
  while (isDigit(*p)) ++p;
  return p;
}

// Two numbers in the way "%d,%d" reads them after `prefix` (a fraction
// dropped): false unless both read.
bool readPair(std::string_view block, std::string_view prefix, double& a, double& b) {
  if (block.substr(0, prefix.size()) != prefix) return false;
  std::string rest(block.substr(prefix.size()));
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || errno == ERANGE) return false;
  end = skipFraction(end);
  if (*end != ',') return false;
  const char* second = end + 1;
  long y = std::strtol(second, &end, 10);
  if (end == second || errno == ERANGE) return false;
  a = static_cast<double>(x);
  b = static_cast<double>(y);
  return true;
}

void transformBlock(RunContext& ctx, std::string_view block) {
  const size_t slash = block.find('\\', 2);
  if (slash == std::string_view::npos || slash + 2 >= block.size() || block[slash + 2] != 'c') return;
  const std::string afterSlash(block.substr(slash + 1));
  const long n = std::strtol(afterSlash.c_str(), nullptr, 10);
  if (n >= 1 && n <= 4 && language(ctx).colourTracks[static_cast<size_t>(n - 1)].empty()) {
    // The transition starts from the style's colour. Without the style there is
    // no colour to start from; the track then begins with the transition.
    if (auto colour = ctx.styleColourString(static_cast<int>(n)))
      addColourKeyframe(ctx, *colour, -1, -1, static_cast<int>(n));
  }
  double t1, t2;
  if (!readPair(block.size() > 4 ? block.substr(4) : std::string_view(), "", t1, t2)) {
    // A transform without times runs over the whole line, as ASS reads it.
    t1 = 0;
    t2 = (ctx.line.endTime - ctx.line.startTime) * 1000;
  }
  addColourKeyframe(ctx, afterSlash, t1 * 0.001, t2 * 0.001, 1);
}

void positionBlock(RunContext& ctx, std::string_view block, std::string_view prefix) {
  double x, y;
  // Unreadable numbers leave the variables as they were.
  if (!readPair(block, prefix, x, y)) return;
  language(ctx).userVariables.set("scriptposx", x);
  language(ctx).userVariables.set("scriptposy", y);
}

}  // namespace

double kTagSeconds(std::string_view lexeme) {
  // The number starts behind "{\" and the first letter, or one byte later.
  std::string s(lexeme);
  size_t at = s.size() > 3 && isDigit(s[3]) ? 3 : 4;
  if (at < s.size()) {
    char* end = nullptr;
    double v = std::strtod(s.c_str() + at, &end);
    if (end != s.c_str() + at) return v * 0.01;
  }
  // Three or more letters ("{\kfk20}"): the number behind the letters.
  size_t digits = s.find_first_of("0123456789.", 2);
  if (digits == std::string::npos) return 0;
  return std::strtod(s.c_str() + digits, nullptr) * 0.01;
}

int parseKaraokeText(RunContext& ctx, std::string_view text) {
  KaraokeParse kp;
  kp.ctx = &ctx;
  kp.input.assign(text);
  int result;
  try {
    Scanner scanner(kp);
    result = karaparse(&kp, scanner.get());
  } catch (const ScannerFailure&) {
    language(ctx).karaokeLexeme.assign(kp.text(kp.lexeme));
    inError(ctx, "out of memory for the karaoke scanner");
    return 2;
  }
  language(ctx).karaokeLexeme.assign(kp.text(kp.lexeme));
  return result;
}

void handleOverrideBlock(RunContext& ctx, std::string_view block) {
  auto at = [&](size_t i) { return i < block.size() ? block[i] : '\0'; };
  if (at(1) == '%') {
    if (at(2) == '%') {
      // Inline template code, run now, in the middle of the line's expansion.
      std::string code(block.substr(3));
      if (!code.empty() && code.back() == '}') code.pop_back();
      code.push_back('\n');
      runTemplateText(ctx, code);
    } else {
      ctx.line.commentText = "{" + std::string(block.substr(2));
    }
    return;
  }
  if (at(1) != '\\') return;
  const char third = at(2);
  if (third >= '1' && third <= '4' && at(3) == 'c') {
    // A static colour holds from before the line's start.
    addColourKeyframe(ctx, block.substr(2), -1, -1, 1);
  } else if (third == 't') {
    transformBlock(ctx, block);
  } else if (block.substr(2, 4) == "move") {
    positionBlock(ctx, block, "{\\move(");
  } else if (block.substr(2, 3) == "pos") {
    positionBlock(ctx, block, "{\\pos(");
  }
}

void installKaraokeParser(RunContext& ctx) {
  ctx.seams.parseKaraokeText = parseKaraokeText;
}

std::vector<KaraokeToken> scanKaraokeTokens(std::string_view text) {
  KaraokeParse kp;
  kp.input.assign(text);
  std::vector<KaraokeToken> tokens;
  try {
    Scanner scanner(kp);
    KARASTYPE value;
    while (int t = karalex(&value, scanner.get())) {
      switch (t) {
        case KTIME:
          tokens.push_back({KaraokeToken::kKTime, value.ktag.seconds, {}});
          break;
        case TEXT:
          tokens.push_back({KaraokeToken::kText, 0, std::string(kp.text(value.span))});
          break;
        case BLOCK:
          tokens.push_back({KaraokeToken::kBlock, 0, std::string(kp.text(value.span))});
          break;
        default:
          tokens.push_back({KaraokeToken::kChar, 0, std::string(1, static_cast<char>(t))});
      }
    }
  } catch (const ScannerFailure&) {
    // The tokens scanned so far.
  }
  return tokens;
}

}  // namespace calc::lang
