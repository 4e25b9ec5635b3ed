#include "main_loop.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "ass_primitives.h"

namespace calc {

namespace {

using platform::console::format;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "PlayResX: %d" (or Y) read with the shared number reader (asscore); a line
// without a number leaves the value as it was.
void readResolution(std::string_view line, int* value) {
  size_t digits = 0;
  const int v = ass::leadingInt(line.substr(9), &digits);
  if (digits > 0) *value = v;
}

constexpr char kJobScript[] = "addfile.vcf";

std::string jobConfigLine(int part) {
  return format("VirtualDub.video.filters.instance[%d].Config(\"out_%3.3d.ass\", 1, \"25.00000\");\n", part,
                part);
}

// The run between start-up and close-down.
class Run {
 public:
  Run(RunContext& ctx, const RunOptions& options) : ctx_(ctx), options_(options) {}
  int execute();

 private:
  bool openInput();
  bool refusesOutput(const std::string& name);
  bool createOutput(OutputWriter& w, const std::string& name);
  bool appendIncbin();
  void reportWriteFailure(const std::string& name, int error);
  std::string placeOf(const std::string& name) const;
  bool partIsFull() const;
  bool startNextPart();
  void copyHeaderLine(const std::string& line);
  int expandDialogue(const std::string& raw, long lineNumber);

  RunContext& ctx_;
  const RunOptions& options_;
  TextReader input_;
  std::string inputName_;  // as the user named it, for messages
  bool split_ = false;
  int part_ = 0;
  uint64_t partStart_ = 0;  // bytes of the current part taken by its header copy
  std::string headerCopy_;
  std::string outName_;  // the output's name in messages, as the user knows it
};

// The first of the candidates that opens is the script; when none does,
// says why each one the user named could not be opened.
bool Run::openInput() {
  const auto& args = options_.arguments;
  std::vector<std::string> tried;
  if (args.size() >= 2) tried.push_back(args[1]);
  if (!args.empty()) tried.push_back(args[0]);
  std::vector<std::string> failures;
  for (const std::string& path : tried) {
    int error = 0;
    if (input_.open(path, &error)) {
      inputName_ = path;
      return true;
    }
    // In split mode the word "split" is tried as a script too; it is no file the user meant.
    if (!(args.size() >= 2 && args[0] == "split" && &path == &tried.back()))
      failures.push_back(format("Cannot open the script %s: %s\n", path.c_str(), std::strerror(error)));
  }
  if (input_.open(ctx_.pathOf("src.txt"))) {
    inputName_ = "src.txt";
    return true;
  }
  for (const std::string& f : failures) ctx_.console.write(f);
  return false;
}

// An output file that is the script itself, or "incbin.txt" (a link, a hard
// link, the same name), would be destroyed by creating it, or grow without
// end: such a run is refused before anything is created.
bool Run::refusesOutput(const std::string& name) {
  const std::optional<FileId> target = fileIdOf(ctx_.pathOf(name));
  if (!target) return false;
  const char* what = nullptr;
  if (target == input_.fileId())
    what = "the script";
  else if (target == fileIdOf(ctx_.pathOf("incbin.txt")))
    what = "incbin.txt";
  if (!what) return false;
  ctx_.console.print("\nRefusing to write the output file %s: it is %s itself. Nothing was changed.\n",
                     name.c_str(), what);
  ctx_.console.waitKey();
  return true;
}

bool Run::createOutput(OutputWriter& w, const std::string& name) {
  int error = 0;
  if (refusesOutput(name)) return false;
  if (&w == &ctx_.out) outName_ = name;
  if (w.create(ctx_.pathOf(name), &error)) return true;
  ctx_.console.print("\nCannot create the output file %s: %s\n", placeOf(name).c_str(), std::strerror(error));
  ctx_.console.waitKey();
  return false;
}

void Run::reportWriteFailure(const std::string& name, int error) {
  ctx_.console.print("\nCannot write the output file %s: %s\n", placeOf(name).c_str(), std::strerror(error));
}

// The run's files are found by name in a folder the user may not know (the
// program's, or the one sylvex was started in): a failure names both.
std::string Run::placeOf(const std::string& name) const {
  std::string dir = ctx_.folder;
  if (dir.empty()) {
    char cwd[PATH_MAX];
    dir = ::getcwd(cwd, sizeof cwd) ? cwd : "the current folder";
  }
  return name + " in the folder " + dir;
}

bool Run::partIsFull() const {
  const uint64_t at = ctx_.out.position();
  // A part also holds half the threshold of text of its own: a header copy
  // near or above the threshold would otherwise start a new part (each with
  // the whole header copy) for every line. Ordinary headers are far smaller,
  // so for them only the threshold counts.
  return at > kSplitThreshold && at - partStart_ > kSplitThreshold / 2;
}

bool Run::startNextPart() {
  int error = 0;
  if (!ctx_.out.close(&error)) {
    reportWriteFailure(outName_, error);
    ctx_.console.waitKey();
    return false;
  }
  if (!createOutput(ctx_.out, format("out_%3.3d.ass", part_))) return false;
  ctx_.jobScript.write("VirtualDub.video.filters.Add(\"TextSub 2.23\");\n");
  ctx_.jobScript.write(jobConfigLine(part_));
  ctx_.out.write(headerCopy_);
  partStart_ = ctx_.out.position();
  ++part_;
  return true;
}

void Run::copyHeaderLine(const std::string& line) {
  ctx_.out.write(line);
  // Each stored line is followed by an empty line in every later part file.
  headerCopy_.append(line);
  headerCopy_.push_back('\n');
}

int Run::expandDialogue(const std::string& raw, long lineNumber) {
  RunContext& c = ctx_;
  if (!splitDialogueLine(raw, c.line)) {
    c.console.print(
        "\nline %ld: not a readable Dialogue line (too few fields or unreadable times), skipped\n",
        lineNumber);
    return 0;
  }
  const double start = c.line.startTime, end = c.line.endTime;
  resetLineState(c, start, end);
  c.console.write(".");
  c.line.syllableTotal = c.line.charTotal = c.line.widthTotal = 0;
  c.passState.prevWidth = 0;
  c.passState.fontSpec.clear();
  c.line.commentText.clear();

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    PassState& ps = c.passState;
    ps.textSeen = true;
    if (!c.hooks.passPredicate || !c.hooks.passPredicate(c, pass)) break;
    ps.pass = pass;
    ps.charwise = ps.doubleCharwise = ps.skipSpace = false;
    ps.fontSpec.clear();
    if (c.language) c.language->passStarted();
    ps.firstOne = 1;
    ps.lastOne = 0;
    ps.wordIndex = 0;
    c.syllable.wordFirst = c.syllable.wordLast = 1;

    c.headerFlag = true;
    resetLineState(c, start, end);
    runTemplatePass(c);
    // The header template's run leaves no syllable state behind.
    c.headerFlag = false;
    resetLineState(c, start, end);

    if (c.seams.parseKaraokeText(c, c.line.text) != 0) return kStatusBadKaraoke;
    finishLine(c);

    c.line.syllableTotal = ps.index;
    c.line.charTotal = ps.charCount;
    c.line.widthTotal = ps.width;
  }
  return 0;
}

bool Run::appendIncbin() {
  TextReader incbin;
  if (!incbin.open(ctx_.pathOf("incbin.txt"))) return true;
  // A link made after the output was created still names it.
  if (const std::optional<FileId> id = incbin.fileId(); id && id == ctx_.out.fileId()) {
    ctx_.console.print("\nRefusing to append incbin.txt: it is the output file %s itself.\n",
                       outName_.c_str());
    ctx_.console.waitKey();
    return false;
  }
  std::string raw;
  while (incbin.readLine(raw)) ctx_.out.write(raw);
  if (int error = incbin.error(); error != 0) {
    ctx_.console.print("\nCannot read %s: %s\n", placeOf("incbin.txt").c_str(), std::strerror(error));
    ctx_.console.waitKey();
    return false;
  }
  return true;
}

int Run::execute() {
  RunContext& c = ctx_;
  const auto& args = options_.arguments;
  c.console.write(c.traits.banner);

  // The user's paths name files where the user stands; "src.txt" is the run's.
  openInput();
  split_ = args.size() >= 2 && args[0] == "split";

  if (split_) {
    // Both are checked before either is created.
    if (refusesOutput("out_000.ass") || refusesOutput(kJobScript)) return kStatusNoInput;
    if (!createOutput(c.out, "out_000.ass")) return kStatusNoInput;
    part_ = 1;
    if (!createOutput(c.jobScript, kJobScript)) return kStatusNoInput;
    c.jobScript.write("VirtualDub.video.filters.Clear();\n");
    c.jobScript.write("VirtualDub.video.filters.Add(\"TextSub 2.23\");\n");
    c.jobScript.write(jobConfigLine(0));
  } else {
    if (!createOutput(c.out, "out.ass")) return kStatusNoInput;
  }

  if (!input_.isOpen()) {
    c.console.write("No input file.");
    c.console.waitKey();
    return kStatusNoInput;
  }

  std::string raw;
  long lineNumber = 0;
  for (;;) {
    // Checked before each line is read, so a line never spans two parts.
    if (split_ && partIsFull() && !startNextPart()) return kStatusNoInput;
    if (!input_.readLine(raw)) {
      if (int error = input_.error(); error != 0) {
        // A failed read is not the end of the script.
        c.console.print("\nCannot read the script %s: %s\n", inputName_.c_str(), std::strerror(error));
        c.console.waitKey();
        return kStatusNoInput;
      }
      break;
    }
    ++lineNumber;
    if (startsWith(raw, "Style: ")) c.styles.parseStyleLine(raw);
    c.line.rawLine = raw;
    if (!startsWith(raw, "Dialogue:")) {
      if (c.traits.readsPlayRes) {
        if (startsWith(raw, "PlayResX:"))
          readResolution(raw, &c.playResX);
        else if (startsWith(raw, "PlayResY:"))
          readResolution(raw, &c.playResY);
      }
      if (!startsWith(raw, "Comment:")) copyHeaderLine(raw);
      continue;
    }
    if (int status = expandDialogue(raw, lineNumber); status != 0) return status;
  }
  input_.close();

  if (!appendIncbin()) return kStatusNoInput;

  bool written = true;
  int error = 0;
  if (!c.out.close(&error)) {
    reportWriteFailure(outName_, error);
    written = false;
  }
  if (split_ && !c.jobScript.close(&error)) {
    reportWriteFailure(kJobScript, error);
    written = false;
  }
  c.console.write("\n\nDone.\n");
  c.console.waitKey();
  return written ? kStatusDone : kStatusNoInput;
}

}  // namespace

int runScripter(RunContext& ctx, const RunOptions& options) {
  Run run(ctx, options);
  int status = run.execute();
  // Whatever ended the run, what was written stays in the files.
  ctx.out.close();
  ctx.jobScript.close();
  return status;
}

}  // namespace calc
