// The stackwise program run as a batch command, end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"

// Runs the built executable as a child process on real files and checks what a caller sees: exit
// status, stdout, stderr and the script written. The tests put their input in a scratch folder, or
// take the songs script from the source tree, and pass the arguments to the fixture's runner. The
// runner copies the environment without DISPLAY, sends both output streams to files in the scratch
// folder, waits for the child and reads the files back. Successful runs may still report problem
// lines on stderr; the failing ones must leave stdout empty and no output script.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  // Stays -1 when the child could not be started, so a failed spawn matches no expected exit code.
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string; no exception is thrown.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Batch : public ::testing::Test {
 protected:
  // Runs build/bin/stackwise with `args`, no display and no input.
  Result run(std::vector<std::string> args) {
    std::string exe = std::string(SUITE_BIN_DIR) + "/stackwise";
    // argv holds bare pointers into exe and args, so neither may change before the spawn. args is
    // taken by value because posix_spawn wants writable char pointers.
    std::vector<char*> argv{exe.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      // Without DISPLAY the case with no arguments fails on opening the window instead of showing
      // a dialog that waits for a user.
      if (std::string_view(*e).starts_with("DISPLAY=")) continue;
      env.emplace_back(*e);
      // Sanitizer builds: keep LeakSanitizer's suppression report off stderr.
      if (env.back().starts_with("LSAN_OPTIONS=")) env.back() += ":print_suppressions=0";
    }
    // The pointers are collected only once env is complete: growing the vector or appending to one
    // of its strings could move the characters they point to.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string outPath = (dir_ / "stdout").string(), errPath = (dir_ / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC drops the previous run's text, as one test may call the runner many times with the
    // same two files.
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
      int st = 0;
      waitpid(pid, &st, 0);
      // A child killed by a signal reports 128 plus the signal number, as shells do: SIGABRT (6)
      // gives 134.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
  }

  // Must be declared before dir_, which refers to the path held by this object.
  platform::testing::ScratchDir scratch_{"stackwise-batch"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(Batch, StacksARealScriptToTheGoldenFile) {
  const fs::path testdata = fs::path(SUITE_SOURCE_DIR) / "tests" / "testdata";
  const fs::path out = dir_ / "stacked.ass";
  Result r = run({"--stack", (testdata / "songs.ass").string(), out.string(), "--off", "Sign"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 8 events become 17 lines because stacking cuts an event wherever the set of lines shown with
  // it changes.
  EXPECT_EQ(r.out, "stackwise: 8 events, 3 styles (1 off), 17 lines written to " + out.string() + "\n");
  EXPECT_EQ(r.err, "line 24: the style is not defined; stacked with the first style, \"Default\"\n");
  const fs::path golden = testdata / "songs.stacked.ass";
  // SUITE_UPDATE_GOLDEN=1 rewrites the golden file from the run, as for every golden test.
  if (std::getenv("SUITE_UPDATE_GOLDEN"))
    fs::copy_file(out, golden, fs::copy_options::overwrite_existing);
  else
    EXPECT_EQ(slurp(out), slurp(golden)) << "rerun with SUITE_UPDATE_GOLDEN=1 after a deliberate change";
}

TEST_F(Batch, StacksAScriptInPlace) {
  // The script is read whole before the save replaces it; the stdout and
  // stderr files of the run are the only other entries in the folder.
  const fs::path in = dir_ / "in.ass";
  // The temporary stream is closed at the end of the statement, so the child finds the complete
  // script on disk.
  std::ofstream(in) << "Style: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n"
                       "Dialogue: 0,0:00:01.00,0:00:02.00,A,,0,0,0,,line\n";
  Result r = run({"--stack", in.string(), in.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The script gives no resolution, so the 640 x 480 frame applies: x is 320 and y is 480 - 10 =
  // 470. The save also turns LF into CR LF and pads the margins to four digits.
  EXPECT_EQ(slurp(in),
            "Style: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
            "Dialogue: 100,0:00:01.00,0:00:02.00,A,,0000,0000,0000,,{\\pos(320,470)}line\r\n");
  // in.ass, stdout and stderr make three; a temporary file left behind by the save would be a
  // fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(Batch, SaysWhichLinesCouldNotBeStacked) {
  std::ofstream(dir_ / "in.ass") << "Style: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n"
                                    "Dialogue: 0,0:00:01.00,0:00:02.00,A,,0,0,0,,fine\n"
                                    "Dialogue: 0,inf,0:00:02.00,A,,0,0,0,,unreadable\n"
                                    "Dialogue:\n"
                                    "Dialogue: 0,0:00:01.00,0:00:02.00,Z,,0,0,0,,undefined\n";
  const fs::path out = dir_ / "out.ass";
  Result r = run({"--stack", (dir_ / "in.ass").string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "line 3: the times cannot be read; the line is kept as it stands\n"
            "line 4: the times cannot be read; the line is kept as it stands\n"
            "line 5: the style is not defined; stacked with the first style, \"A\"\n");
  EXPECT_EQ(r.out, "stackwise: 2 events, 1 styles (0 off), 2 lines written to " + out.string() + "\n");
  std::string saved = slurp(out);
  EXPECT_NE(saved.find("Dialogue: 0,inf,0:00:02.00,A,,0,0,0,,unreadable\r\nDialogue:\r\n"), std::string::npos)
      << saved;
  // The 20 px line "fine" takes the lowest place at 470, so this one stands at 470 - 20 = 450.
  EXPECT_NE(saved.find("{\\pos(320,450)}undefined"), std::string::npos) << saved;
}

TEST_F(Batch, RejectsBadArgumentsAndFiles) {
  std::ofstream(dir_ / "in.ass")
      << "[Events]\nStyle: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n";
  const std::string in = (dir_ / "in.ass").string(), out = (dir_ / "out.ass").string();
  // Files that are no script: text without events, binary bytes, a pipe nobody writes to.
  const std::string notes = (dir_ / "notes.ass").string(), binary = (dir_ / "binary.ass").string();
  const std::string fifo = (dir_ / "fifo.ass").string();
  std::ofstream(notes) << "[Script Info]\nStyle: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n";
  std::ofstream(binary, std::ios::binary) << std::string("[Events]\n\0\x01\x02", 12);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Misused arguments exit with 2; a file, style or display that fails at run time exits with 1.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the start of the first line on stderr
  } cases[] = {
      {{"--stack", in}, 2, "stackwise: --stack needs an input and an output script"},
      {{"--stack", in, out, "extra"}, 2, "stackwise: too many file names"},
      {{"--stack", in, out, "--off"}, 2, "stackwise: --off needs a style name"},
      {{"--stack", in, out, "--of", "A"}, 2, "stackwise: unknown option --of"},
      {{"--stak", in, out}, 2, "stackwise: unexpected argument --stak"},
      {{"--stack", (dir_ / "missing.ass").string(), out},
       1,
       "stackwise: cannot read " + (dir_ / "missing.ass").string() + ": No such file or directory"},
      {{"--stack", notes, out}, 1, "stackwise: " + notes + " holds no script events\n"},
      {{"--stack", binary, out},
       1,
       "stackwise: " + binary + " holds a NUL byte on line 2, so it is no text script\n"},
      {{"--stack", fifo, out}, 1, "stackwise: " + fifo + " is not a regular file\n"},
      {{"--stack", "/dev/zero", out}, 1, "stackwise: /dev/zero is not a regular file\n"},
      {{"--stack", in, out, "--off", "B"}, 1, "stackwise: no style named \"B\" in " + in},
      {{"--stack", in, (dir_ / "no" / "out.ass").string()}, 1, "stackwise: cannot write "},
      {{}, 1, "stackwise: cannot open the display"},  // the dialog needs one; nothing hangs
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, c.status) << joined << r.err;
    EXPECT_TRUE(r.err.starts_with(c.message)) << joined << "\n" << r.err;
    EXPECT_EQ(r.out, "") << joined;
    EXPECT_FALSE(fs::exists(out)) << joined;  // nothing written on failure
  }
}

}  // namespace
