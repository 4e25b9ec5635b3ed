// A scripter run for the effect tests: a real RunContext (real fonts, real
// template language and karaoke parser) over a console in memory, working in
// a scratch folder, with helpers that read the generated events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "border_parts.h"
#include "console.h"
#include "karaoke_text.h"
#include "language.h"
#include "run_context.h"
#include "test_support.h"

namespace calc::effects::testing {

using calc::testing::ScratchDir;

// The "Dialogue:" lines of a written script, without their line ends.
inline std::vector<std::string> dialogueLines(const std::string& script) {
  std::vector<std::string> lines;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Dialogue:", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// A generated event cut into the fields the tests look at.
struct Event {
  int layer = 0;
  double start = 0, end = 0;  // seconds
  std::string style;
  std::string text;
};

inline double scriptSeconds(const std::string& t) {
  double h = 0, m = 0, s = 0;
  std::sscanf(t.c_str(), "%lf:%lf:%lf", &h, &m, &s);
  return h * 3600 + m * 60 + s;
}

inline Event parseEvent(const std::string& line) {
  std::vector<std::string> f;
  size_t at = std::string("Dialogue: ").size();
  for (int i = 0; i < 9; ++i) {
    size_t comma = line.find(',', at);
    f.push_back(line.substr(at, comma - at));
    at = comma + 1;
  }
  return {std::stoi(f[0]), scriptSeconds(f[1]), scriptSeconds(f[2]), f[3], line.substr(at)};
}

// A context with the language, the karaoke parser and the border parts
// installed, in its own folder.
struct EffectsRun {
  explicit EffectsRun(Dialect d = Dialect::kSylvex) : ctx(d, console) {
    ctx.folder = dir.path();
    lang::installKaraokeParser(ctx);
    lang::installTemplateLanguage(ctx);
    installBorderParts(ctx);
  }

  // The events the run wrote to out.ass (closes it).
  std::vector<std::string> events() {
    ctx.out.close();
    return dialogueLines(dir.read("out.ass"));
  }

  ScratchDir dir;
  platform::console::BufferConsole console;
  RunContext ctx;
};

}  // namespace calc::effects::testing
