/*
 * Gives the tests their scratch files and a run context whose hooks record what the driver does. A
 * Harness installs the real parser and template language first, then its own pass predicate and
 * template runner. Each template run is copied into runs before the test's onRun sees it.
 */
#include "test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "karaoke_text.h"
#include "language.h"

namespace calc::testing {

// dir_ is declared before path_, so it is ready when path_ is taken from it.
ScratchDir::ScratchDir() : dir_("calc-test"), path_(dir_.path().string()) {}

ScratchDir::~ScratchDir() = default;

std::string ScratchDir::read(std::string_view name) const {
  return readFile(file(name));
}

void ScratchDir::write(std::string_view name, const std::string& bytes) const {
  writeFile(file(name), bytes);
}

bool ScratchDir::exists(std::string_view name) const {
  return fileExists(file(name));
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as "", so a test that must tell missing from empty also
  // needs exists().
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool fileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The text must have bare "\n" ends; a CR LF in it would become CR CR LF.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> subfolders(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Harness::Harness(const ScratchDir& dir, Dialect d, int p) : Harness(d, p) {
  ctx.folder = dir.path();
}

Harness::Harness(Dialect d, int p) : ctx(d, console), passes(p) {
  lang::installKaraokeParser(ctx);
  lang::installTemplateLanguage(ctx);
  // The hooks hold a pointer to this harness, so it must stay where it was built.
  ctx.hooks.passPredicate = [this](RunContext&, int pass) { return pass < passes; };
  ctx.hooks.templateRunner = [this](RunContext& c, const std::string& name) {
    const Syllable& s = c.syllable;
    const PassState& ps = c.passState;
    runs.push_back({name, s.piece, s.startTime, s.endTime, s.prevStartTime, s.prevEndTime, s.nextStartTime,
                    s.nextEndTime, ps.index, ps.charCount, ps.wordIndex, ps.sinceSpace, ps.firstOne,
                    ps.lastOne, s.pieceFirst, s.wordFirst, s.wordLast, ps.textSoFar,
                    c.line.text.substr(std::min(s.textAfter, c.line.text.size()))});
    if (onRun) onRun(c, name);
  };
}

}  // namespace calc::testing
