// A fresh scripter run for template-language tests: a real RunContext with a
// console in memory and the output script in a temporary folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "console.h"
#include "language.h"
#include "passes.h"
#include "run_context.h"
#include "scratch_dir.h"

namespace calc::lang::testing {

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  platform::testing::ScratchDir dir_{"langtest"};
};

struct LangRun {
  explicit LangRun(Dialect dialect = Dialect::kSylvexTpl) : ctx(dialect, console) {
    ctx.folder = dir.path().string();
    ctx.out.create((dir.path() / "out.ass").string());
    installTemplateLanguage(ctx);
    // Templates by name from memory, as a program's runner would find them.
    ctx.hooks.templateRunner = [this](RunContext& c, const std::string& name) {
      ++runs[name];
      if (auto it = templates.find(name); it != templates.end())
        calc::lang::runTemplateText(c, it->second);
      else
        language(c).templateMissing = true;
    };
  }

  // Runs `text` as a template and returns what it wrote to the output script
  // (line ends as written: CR LF).
  std::string run(const std::string& text) {
    calc::lang::runTemplateText(ctx, text);
    return output();
  }

  // What the run wrote to the output script, with its CR LF line ends read as "\n".
  std::string output() {
    ctx.out.close();
    std::string text = dir.read("out.ass");
    for (size_t i; (i = text.find("\r\n")) != std::string::npos;) text.erase(i, 1);
    return text;
  }

  double var(const std::string& name) { return language(ctx).userVariables.find(name).value_or(-12345); }

  TempDir dir;
  platform::console::BufferConsole console;
  RunContext ctx;
  std::map<std::string, std::string> templates;
  std::map<std::string, int> runs;
};

}  // namespace calc::lang::testing
