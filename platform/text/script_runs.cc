#include "script_runs.h"

#include <algorithm>
#include <iterator>

namespace platform::text::detail {
namespace {

// Bracket pairs, opening then closing, sorted: a closing bracket takes the
// script of its opening one, as Pango's script iterator does.
constexpr gunichar kPairs[] = {
    0x0028, 0x0029, 0x003c, 0x003e, 0x005b, 0x005d, 0x007b, 0x007d, 0x00ab, 0x00bb, 0x0f3a, 0x0f3b, 0x0f3c,
    0x0f3d, 0x169b, 0x169c, 0x2018, 0x2019, 0x201c, 0x201d, 0x2039, 0x203a, 0x2045, 0x2046, 0x207d, 0x207e,
    0x208d, 0x208e, 0x27e6, 0x27e7, 0x27e8, 0x27e9, 0x27ea, 0x27eb, 0x27ec, 0x27ed, 0x27ee, 0x27ef, 0x2983,
    0x2984, 0x2985, 0x2986, 0x2987, 0x2988, 0x2989, 0x298a, 0x298b, 0x298c, 0x298d, 0x298e, 0x298f, 0x2990,
    0x2991, 0x2992, 0x2993, 0x2994, 0x2995, 0x2996, 0x2997, 0x2998, 0x29fc, 0x29fd, 0x2e02, 0x2e03, 0x2e04,
    0x2e05, 0x2e09, 0x2e0a, 0x2e0c, 0x2e0d, 0x2e1c, 0x2e1d, 0x2e20, 0x2e21, 0x2e22, 0x2e23, 0x2e24, 0x2e25,
    0x2e26, 0x2e27, 0x2e28, 0x2e29, 0x3008, 0x3009, 0x300a, 0x300b, 0x300c, 0x300d, 0x300e, 0x300f, 0x3010,
    0x3011, 0x3014, 0x3015, 0x3016, 0x3017, 0x3018, 0x3019, 0x301a, 0x301b, 0xfe59, 0xfe5a, 0xfe5b, 0xfe5c,
    0xfe5d, 0xfe5e, 0xff08, 0xff09, 0xff3b, 0xff3d, 0xff5b, 0xff5d, 0xff5f, 0xff60, 0xff62, 0xff63,
};

int pairIndex(gunichar c) {
  const gunichar* end = std::end(kPairs);
  const gunichar* it = std::lower_bound(std::begin(kPairs), end, c);
  return it != end && *it == c ? static_cast<int>(it - std::begin(kPairs)) : -1;
}

bool isOpen(int pairIndex) {
  return (pairIndex & 1) == 0;
}

bool isReal(GUnicodeScript s) {
  return s > G_UNICODE_SCRIPT_INHERITED && s != G_UNICODE_SCRIPT_UNKNOWN;
}

bool sameScript(GUnicodeScript a, GUnicodeScript b) {
  return !isReal(a) || !isReal(b) || a == b;
}

// Pango's stack depth: deeper nesting empties the stack.
constexpr int kStackDepth = 128;

}  // namespace

bool isPlainCharacter(gunichar c) {
  if (c < 0x20) return false;
  if (c < 0x7F) return true;
  if (c < 0xA0) return false;                  // DEL and the C1 controls
  if (c == 0xAD) return false;                 // soft hyphen: shown only at a break
  if (c < 0x0300) return true;                 // Latin-1, Latin Extended, IPA, spacing modifiers
  if (c < 0x0370) return false;                // combining marks
  if (c < 0x0483) return true;                 // Greek and Coptic, Cyrillic letters
  if (c < 0x048A) return false;                // Cyrillic combining marks
  if (c < 0x0530) return true;                 // the rest of Cyrillic
  if (c >= 0x1E00 && c < 0x2000) return true;  // Latin Extended Additional, Greek Extended
  if (c >= 0x2000 && c < 0x200B) return true;  // fixed-width spaces
  if (c >= 0x2010 && c < 0x2028) return true;  // dashes, quotes, bullets, leaders
  if (c >= 0x2030 && c < 0x205F) return c != 0x203C && c != 0x2049;  // (those two are emoji)
  if (c >= 0x20A0 && c < 0x20C0) return true;                        // currency signs
  if (c >= 0x2100 && c < 0x2190) return c != 0x2122 && c != 0x2139;  // letterlike, number forms
  if (c >= 0x2190 && c < 0x2194) return true;                        // the four arrows of the code pages
  if (c >= 0x21D0 && c < 0x21D5) return true;
  if (c >= 0x2200 && c < 0x2300) return true;  // mathematical operators
  if (c == 0x2312) return true;                // arc
  if (c >= 0x2460 && c < 0x24C2) return true;  // circled and parenthesised numbers
  if (c >= 0x24C3 && c < 0x2500) return true;
  if (c >= 0x2500 && c < 0x25A0) return true;  // box drawing, blocks
  if (c >= 0x25A0 && c < 0x2600)
    return c != 0x25AA && c != 0x25AB && c != 0x25B6 && c != 0x25C0 && c < 0x25FB;
  if (c == 0x2605 || c == 0x2606 || c == 0x2640 || c == 0x2642 || c == 0x266A || c == 0x266D || c == 0x266F)
    return true;                               // stars, signs, notes of the Japanese code page
  if (c >= 0x3000 && c < 0x302A) return true;  // CJK spaces, punctuation, brackets
  if (c >= 0x3031 && c < 0x303D) return c != 0x3030;
  if (c >= 0x3041 && c < 0x3097) return true;  // hiragana
  if (c >= 0x309B && c < 0x3100) return true;  // spacing sound marks, katakana
  if (c >= 0x31F0 && c < 0x3200) return true;  // small katakana
  if (c >= 0x3220 && c < 0x3244) return true;  // parenthesised ideographs
  if (c >= 0x3280 && c < 0x32B1) return c != 0x3297 && c != 0x3299;
  if (c >= 0x3300 && c < 0x3400) return true;  // squared words
  if (c >= 0x3400 && c < 0x4DC0) return true;  // CJK ideographs
  if (c >= 0x4E00 && c < 0xA000) return true;
  if (c >= 0xF900 && c < 0xFB00) return true;  // compatibility ideographs
  if (c >= 0xFF01 && c < 0xFFEF) return true;  // full-width and half-width forms
  if (c == 0xFFFD) return true;                // what the conversion gives for a broken byte
  return false;
}

void ScriptRuns::reset() {
  script_ = G_UNICODE_SCRIPT_COMMON;
  stack_.clear();
  startSp_ = -1;
  begun_ = false;
}

bool ScriptRuns::next(gunichar c, bool* resolved) {
  *resolved = false;
  const GUnicodeScript own = g_unichar_get_script(c);
  const int pair = own == G_UNICODE_SCRIPT_COMMON ? pairIndex(c) : -1;
  bool newRun = !begun_;
  begun_ = true;
  for (;;) {
    // The stack as Pango keeps it: sp is the index of the top entry.
    int sp = static_cast<int>(stack_.size()) - 1;
    int startSp = startSp_;
    GUnicodeScript sc = own;
    if (pair >= 0) {
      if (isOpen(pair)) {
        if (sp >= kStackDepth - 1) {
          stack_.clear();
          sp = -1;
        }
        stack_.push_back({pair, script_});
        ++sp;
      } else if (sp >= 0) {
        const int pi = pair & ~1;
        while (sp >= 0 && (stack_[sp].pairIndex & ~1) != pi) {
          stack_.pop_back();
          --sp;
        }
        if (sp < startSp) startSp = sp;
        if (sp >= 0) sc = stack_[sp].script;
      }
    }
    if (sameScript(script_, sc)) {
      if (!isReal(script_) && isReal(sc)) {
        if (!newRun) *resolved = true;
        script_ = sc;
        while (startSp < sp) stack_[++startSp].script = script_;
      }
      if (pair >= 0 && !isOpen(pair) && sp >= 0) {
        stack_.pop_back();
        --sp;
        if (sp < startSp) startSp = sp;
      }
      startSp_ = startSp;
      return newRun;
    }
    // A different script ends the run before this character, and Pango
    // starts the next run at the same character, keeping what this pass did
    // to the stack (only a closing bracket gets here, after its pops).
    script_ = G_UNICODE_SCRIPT_COMMON;
    startSp_ = sp;
    newRun = true;
  }
}

bool simpleLineBreaks(std::string_view text, std::vector<PangoLogAttr>& attrs) {
  attrs.assign(text.size() + 1, PangoLogAttr{});
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto separator = [](char c) { return c == ',' || c == '.'; };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c);
    if (!alnum && c != ' ' && !separator(c)) return false;
    attrs[i].is_white = c == ' ';
    // Commas and full stops never begin a line (not even after a blank);
    // letters and digits do after blanks, and a digit after separators that
    // follow no digit (so "1,5" stays whole, "a,1" may break).
    if (!alnum || i == 0) continue;
    if (text[i - 1] == ' ') {
      attrs[i].is_line_break = true;
    } else if (digit(c) && separator(text[i - 1])) {
      size_t j = i - 1;
      while (j > 0 && separator(text[j - 1])) --j;
      attrs[i].is_line_break = j == 0 || !digit(text[j - 1]);
    }
  }
  attrs[text.size()].is_line_break = !text.empty();
  attrs[text.size()].is_white = !text.empty();
  return true;
}

}  // namespace platform::text::detail
