// Internal: what the text engine's direct shaping path needs to give Pango's
// answer: which characters it may shape without Pango, and the script runs
// Pango's itemizer cuts a text into, resumable at any character so that a
// growing text can be continued instead of cut again from its start.
#pragma once

#include <glib.h>
#include <pango/pango-break.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::text::detail {

// True for characters that need no line breaking, reordering, combining or
// special handling by Pango (no controls, tabs, line ends, marks, joiners,
// soft hyphens, emoji, right-to-left or complex scripts): Latin, Greek,
// Cyrillic, the symbols and punctuation of the Windows code pages, kana and
// CJK ideographs.
bool isPlainCharacter(gunichar c);

// Pango's script iterator (its handling of common characters and paired
// brackets included) as a state that can be carried from one piece of a text
// to the next.
class ScriptRuns {
 public:
  // The script of the run in progress: G_UNICODE_SCRIPT_COMMON until a
  // character of a real script joins it.
  GUnicodeScript current() const { return script_; }

  // Feeds the next character. True when it starts a new run (the run before it
  // ended with the script current() had before the call); false when it
  // joins the run in progress. *resolved is set when the character gave a
  // run that had only common characters its real script.
  bool next(gunichar c, bool* resolved);

  // The state at the start of a text.
  void reset();

 private:
  struct Paren {
    int pairIndex;
    GUnicodeScript script;
  };
  GUnicodeScript script_ = G_UNICODE_SCRIPT_COMMON;
  std::vector<Paren> stack_;
  int startSp_ = -1;  // stack depth when the run began
  bool begun_ = false;
};

// Pango's line-break opportunities and blanks (PangoLogAttr is_line_break
// and is_white, for the positions 0..size) of a text made only of ASCII
// letters, digits, blanks, commas and full stops, without Pango's full
// boundary analysis: a line may break after blanks, before anything but a
// blank, comma or full stop, and at the end. False, leaving `attrs`
// unspecified, for any other text.
bool simpleLineBreaks(std::string_view text, std::vector<PangoLogAttr>& attrs);

}  // namespace platform::text::detail
