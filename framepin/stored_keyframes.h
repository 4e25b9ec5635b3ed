// framepin/stored_keyframes: the keyframes of a saved script, kept inside
// the script itself so that a saved line reopens as the one line the user
// placed, with its keyframes, and not as its exported pieces.
//
// The section comes after the events, one entry per keyframed line in table
// order:
//
//   [framepin Keyframes]
//   Line: 25/1,0,0:00:00.50,0:00:03.00,Sign,,0000,0000,0000,,the text
//   Keyframe: 25:320,240,0,0,0,100,100
//   Keyframe: 50:400,240,0,0,30,100,100
//
// "Line:" holds the frame rate the keyframes were counted in and the line
// as it was before it was cut into pieces (the fields of a "Dialogue:" line
// without its key); each "Keyframe:" holds one keyframe in the syntax of
// `--keyframe` (FRAME:POSX,POSY,ROTX,ROTY,ROTZ,SCALEX,SCALEY, numbers written
// so that they read back to the same floats). No line of the section starts
// with "Dialogue:", "Comment:" or "Style:": players and the script reader
// take such lines for events or styles in whatever section they stand.
//
// Reading takes the section out of the header text (so the next save writes
// it once) and folds each line's exported pieces back into the line, when
// they are still exactly what its keyframes expand to (in whole units or,
// for a tracked line, in hundredths); pieces edited
// elsewhere stay plain lines and the reader says so.
//
// Thread safety: pure functions over plain values; reentrant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keyframes.h"
#include "script_store.h"

namespace framepin {

inline constexpr std::string_view kKeyframeSection = "[framepin Keyframes]";

// Frames per second as a fraction (30000/1001); 0/0 when unknown.
struct FrameRate {
  int numerator = 0;
  int denominator = 0;

  bool known() const { return numerator > 0 && denominator > 0; }
  double frameDuration() const { return known() ? static_cast<double>(denominator) / numerator : 0.0; }
  // "25", "29.97" (for messages).
  std::string text() const;
  friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// One keyframe in the `--keyframe` syntax, numbers in their shortest form
// that reads back to the same float: "25:320,240,0,0,0,100,100".
std::string formatKeyframeArgument(const Keyframe& k);
// The reverse; false (and *k unspecified) on anything else.
bool parseKeyframeArgument(std::string_view text, Keyframe* k);

// A keyframed line as the section keeps it.
struct StoredLine {
  int eventIndex = 0;  // the line's index in the document (as the user placed them)
  FrameRate rate;
  KeyframeList keyframes;  // not empty
};

// The section's text ("\n" line ends, a blank line in front), empty when no
// line has keyframes. `store` holds the lines as the user placed them.
std::string keyframeSectionText(const scriptstore::ScriptStore& store, const std::vector<StoredLine>& lines);

// What reading a saved script's section gives.
struct FoldResult {
  // The events as the user placed them: the pieces of every stored line that
  // still match are replaced by the line itself.
  std::vector<KeyframeList> keyframes;  // one per event of the folded store
  std::vector<FrameRate> rates;         // one per event; 0/0 where none is stored
  // One per event: how its pieces write positions (hundredths for a
  // tracked line), as the pieces found show it.
  std::vector<PositionDigits> digits;
  // Sentences for the user: lines whose pieces were edited elsewhere, entries
  // that cannot be read.
  std::vector<std::string> problems;
};

// Takes the section out of store->headerText and folds the stored lines'
// pieces in store->events back into their lines. A script without the
// section is left as it is (every list empty). `name` names the script in
// the problems.
FoldResult foldStoredKeyframes(scriptstore::ScriptStore* store, const std::string& name);

}  // namespace framepin
