// Helpers for the engine tests: a scratch directory made current for the
// duration of a test, file reading and writing, and a context with the real
// karaoke parser and hooks that record what the driver does.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "run_context.h"
#include "scratch_dir.h"

namespace calc::testing {

// A fresh directory that is the current directory while the object lives.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  platform::testing::ScratchDir dir_;
  std::string path_;
  std::string previous_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// What a template run saw: the template's name and the model's fields.
struct TemplateRun {
  std::string name;
  std::string piece;
  double tstart, tend, ltstart, ltend, ntstart, ntend;
  int nth, nchr, nthword, nafterlastspace, bfirstone, blastone, bsylf, bwordf, bwordl;
  std::string textSoFar;
  std::string textAfter;
};

// A context over a capturing console with the karaoke parser installed.
// Passes run while pass < passes; every template run is recorded, and
// `onRun` (when set) runs after the record is taken.
struct Harness {
  explicit Harness(Dialect d = Dialect::kSylvexTpl, int passes = 1);

  platform::console::BufferConsole console;
  RunContext ctx;
  int passes;
  std::vector<TemplateRun> runs;
  std::function<void(RunContext&, const std::string&)> onRun;
};

}  // namespace calc::testing
