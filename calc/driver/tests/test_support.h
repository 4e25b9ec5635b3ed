// Helpers for the engine tests: a scratch folder that a run uses as its
// folder, file reading and writing, and a context with the real karaoke
// parser and hooks that record what the driver does. Nothing here changes the
// process's current directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "run_context.h"
#include "scratch_dir.h"

namespace calc::testing {

// A fresh folder under TMPDIR, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

  // The file `name` of the folder, and its bytes.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string read(std::string_view name) const;
  void write(std::string_view name, const std::string& bytes) const;
  bool exists(std::string_view name) const;

 private:
  platform::testing::ScratchDir dir_;
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Every "\n" of `text` as CR LF, as the output files hold it.
std::string crlf(const std::string& text);

// The names of the folders in `path`, sorted (the cases of a golden test).
std::vector<std::string> subfolders(const std::string& path);

// What a template run saw: the template's name and the model's fields.
struct TemplateRun {
  std::string name;
  std::string piece;
  double tstart, tend, ltstart, ltend, ntstart, ntend;
  int nth, nchr, nthword, nafterlastspace, bfirstone, blastone, bsylf, bwordf, bwordl;
  std::string textSoFar;
  std::string textAfter;
};

// A context over a capturing console with the karaoke parser and the pass
// runner installed, working in `dir` (without one, set ctx.folder before a
// run writes files). Passes run while pass < passes; every template run is
// recorded, and `onRun` (when set) runs after the record is taken.
struct Harness {
  explicit Harness(Dialect d = Dialect::kSylvexTpl, int passes = 1);
  explicit Harness(const ScratchDir& dir, Dialect d = Dialect::kSylvexTpl, int passes = 1);

  platform::console::BufferConsole console;
  RunContext ctx;
  int passes;
  std::vector<TemplateRun> runs;
  std::function<void(RunContext&, const std::string&)> onRun;
};

}  // namespace calc::testing
