// Any bytes as a script, read with and without the resolution and written back: the reader
// must stay in bounds, and a saved script must read back to the same header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool playRes : {false, true}) {
    const scriptstore::ReadOptions f{.playRes = playRes};
    scriptstore::LoadHooks hooks;
    // Every event is reported once, after it is in the table.
    hooks.eventAdded = [](const scriptstore::ScriptStore& store, int i, int) {
      if (static_cast<size_t>(i) + 1 != store.events.size()) std::abort();
    };
    scriptstore::ScriptStore s = scriptstore::readScript(bytes, f, hooks);
    std::vector<std::string> lines;
    for (size_t i = 0; i < s.events.size(); ++i) {
      const auto& e = s.events[i];
      lines.push_back(
          scriptstore::formatEventLine(s, static_cast<int>(i), e.start, e.end, "{\\pos(1,2)}", 100));
    }
    std::string saved = scriptstore::scriptBytes(s, lines);
    scriptstore::ScriptStore again = scriptstore::readScript(saved, f);
    // Saving turns "\n" into CR LF, which the reader drops again; a header
    // line that ended in CR already loses that CR on the second read.
    if (again.events.size() != s.events.size()) std::abort();
    if (bytes.find('\r') == std::string_view::npos && again.headerText != s.headerText) std::abort();
  }
  return 0;
}
