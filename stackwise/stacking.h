// stackwise core: the line stacker without its window. A Session holds the
// loaded script, the finished output lines and the text of the style list;
// the dialog and the batch command both drive it.
//
// Stacking cuts every event of an enabled style into pieces with an explicit
// "\pos" (or a 300 ms "\move" slide when a line below it disappears), so that
// lines shown at the same time sit above each other, oldest at the bottom.
// Events of switched-off styles pass through with their own times.
//
// Thread safety: none; one Session per thread. The TextEngine passed to the
// loader must belong to the calling thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "script_store.h"

namespace platform::text {
class TextEngine;
}

namespace stackwise {

inline constexpr const char* kOnPrefix = "On | ";
inline constexpr const char* kOffPrefix = "Off | ";
inline constexpr const char* kNoMatchEntry = "Error no match found.";

// Where stacked lines go, in script pixels. The values of a 640 x 480
// script scale with the script's resolution (to the nearest pixel).
struct Geometry {
  int centreX = 320;      // every line's horizontal position: PlayResX / 2
  int bottom = 480;       // vertical positions are written as bottom - y: PlayResY
  int lowestOffset = 10;  // y of the line nearest the edge: 10 x PlayResY / 480
  int wrapWidth = 600;    // the height measurement's box: 600 x PlayResX / 640
};

// The geometry of a script of that resolution (0: not given). Without either
// it is the 640 x 480 frame; a missing one follows the other at 4:3, as
// subtitle renderers take it (1280 wide goes with 1024 high).
Geometry geometryFor(int playResX, int playResY);

// The alignment (1-9, numpad layout) an event is shown with: the first "\an"
// or old-style "\a" tag of its text, else its style's (2 for none or a value
// out of range).
int eventAlignment(const scriptstore::StyleEntry* style, std::string_view text);

// Height in pixels of `text` in `style` laid out `wrapWidth` px wide with word
// wrapping, scaled by the style's ScaleY: lines x line height x scaleY x
// 0.01 (the single-precision factor) + 0.5, truncated. Empty text is 0.
int measureTextHeight(platform::text::TextEngine& engine, const scriptstore::StyleEntry& style,
                      std::string_view text, int wrapWidth = 600);

// The ScaleY rounding alone, for a block `height` pixels high.
int scaledHeight(int height, int scaleY);

// What stacking keeps beside the script's tables: whether each style is
// switched on and each event's measured height. Entries missing at the end
// (a store built by hand) count as switched on and as 0 pixels high.
struct StackState {
  std::vector<bool> styleOn;  // parallel to ScriptStore::styles
  std::vector<int> heights;   // parallel to ScriptStore::events
};

// One press of "Boom": appends the switched-off events, then the stacked
// pieces, to `outputLines`: first the lines stacked up from the bottom (bottom
// and middle alignments; a middle-aligned line is placed by its centre), then
// the top-aligned ones, stacked down from the top, all in the geometry of the
// store's resolution. Consumes the event table: switched-off events leave it,
// the others are sorted by start and their start changes; the heights follow
// their events.
void runStacking(scriptstore::ScriptStore& store, StackState& state, std::vector<std::string>& outputLines);

struct Session {
  std::string path;  // the loaded script's file, empty before the first load
  scriptstore::ScriptStore store;
  StackState stack;
  std::vector<std::string> outputLines;
  std::vector<std::string> listEntries;  // the style list box, top to bottom
  // What the loaded script holds that cannot be stacked as it stands, one
  // "line N: ..." text each: lines whose times cannot be read (kept verbatim
  // in the header, where they stood), events of an undefined style (stacked
  // with the first style, or passed through when there is none) and events
  // aligned by their left or right edge (placed there at the middle).
  std::vector<std::string> problems;
};

enum class IoStatus { ok, readFailed, writeFailed };

struct IoResult {
  IoStatus status = IoStatus::ok;
  int errorNumber = 0;  // errno of the failure, 0 when none applies
  // readFailed: why, ready to show (scriptstore::ScriptFileError::message:
  // "NAME holds no script events", "NAME is not a regular file", ...).
  std::string message;
};

// Loads the script at `path` into a fresh store, list and output (a second
// load never mixes with the first). Only a regular file holding a script is
// loaded (scriptstore::readScriptFile). Heights are measured with `engine`; a
// null engine leaves them 0. On failure the session is left as it was.
IoResult loadScriptFile(Session& session, const std::string& path, platform::text::TextEngine* engine);

// The same from bytes already read.
void loadScriptBytes(Session& session, std::string_view bytes, platform::text::TextEngine* engine);

// Writes the header and the output lines to `path`. The event table is
// emptied first (a further Boom adds nothing until the next load).
IoResult saveScriptFile(Session& session, const std::string& path);

// A double-click on list entry `entry`: flips the style of that index when
// there is one, then rebuilds the list from the style table.
void toggleStyle(Session& session, int entry);

// "On | name" / "Off | name" for every style, in table order.
std::vector<std::string> styleListEntries(const scriptstore::ScriptStore& store, const StackState& state);

}  // namespace stackwise
