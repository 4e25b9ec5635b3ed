// A scripter run for the effect tests: a real RunContext (real fonts, real
// template language and karaoke parser) over a console in memory, working in
// a fresh current directory, with helpers that read the generated events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "border_parts.h"
#include "console.h"
#include "karaoke_text.h"
#include "language.h"
#include "run_context.h"

namespace calc::effects::testing {

// A fresh directory that is current while the object lives: the runs write
// out.ass and the size tables there.
class ScratchDir {
 public:
  ScratchDir() : previous_(std::filesystem::current_path()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "effects-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  std::filesystem::path previous_, path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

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
// installed, in its own current directory.
struct EffectsRun {
  explicit EffectsRun(Dialect d = Dialect::kSylvex) : ctx(d, console) {
    lang::installKaraokeParser(ctx);
    lang::installTemplateLanguage(ctx);
    installBorderParts(ctx);
  }

  // The events the run wrote to out.ass (closes it).
  std::vector<std::string> events() {
    ctx.out.close();
    return dialogueLines(readFile("out.ass"));
  }

  ScratchDir dir;
  platform::console::BufferConsole console;
  RunContext ctx;
};

}  // namespace calc::effects::testing
