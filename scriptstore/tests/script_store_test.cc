/*
 * Checks the script store from single time and style fields up to whole files on disk, against
 * results written out by hand. The reader tests feed text to readScript and look at the events,
 * the hook reports and the header text. The writer tests pass such a store on to formatEventLine
 * and scriptBytes and compare bytes. The file tests work in scratch folders and provoke real
 * failures there, with a file size limit in a child process, a pipe and an oversized file, so they
 * need a POSIX system.
 */
#include "script_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "scratch_dir.h"

namespace {

using scriptstore::ScriptStore;

// Each row is parsed and the parsed value is formatted again, so the third column is the normal
// form and need not match the first. 0:01:05.123 is 65 s plus 123 hundredths, 66230 ms, and comes
// back as 0:01:06.23. The lowest int, -2147483648 ms, is 597 hours below zero with 1716352 ms
// counted up again, which gives 28:36.35.
TEST(ScriptTime, ParsesAndFormats) {
  struct Case {
    const char* text;
    int ms;
    const char* written;
  } cases[] = {
      {"0:00:01.5", 1050, "0:00:01.05"},  // the fraction is hundredths whatever its digits
      {"0:00:01.50", 1500, "0:00:01.50"},
      {"1:02:03.45", 3723450, "1:02:03.45"},
      {"0:00:00.00", 0, "0:00:00.00"},
      {"10:00:00.99", 36000990, "10:00:00.99"},
      {"0:01:05.123", 66230, "0:01:06.23"},  // 123 hundredths
      {"0:00:02", 2000, "0:00:02.00"},       // a missing fraction counts 0
      {"junk", 0, "0:00:00.00"},
      {"", 0, "0:00:00.00"},
      {"999999:00:00.00", 2147483647, "596:31:23.64"},  // saturates instead of overflowing
      {"-999999:00:00.00", -2147483647 - 1, "-597:28:36.35"},
      // A negative time signs only its hours and reads back as itself.
      {"-1:59:58.50", -1500, "-1:59:58.50"},
      {"0:00:-01.-50", -1500, "-1:59:58.50"},
      {"0:-05:00.00", -300000, "-1:55:00.00"},
      {"-1:59:59.99", -10, "-1:59:59.99"},
      {"0:0:0.99999999999999999999", 2147483647, "596:31:23.64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scriptstore::parseScriptTime(c.text), c.ms) << c.text;
    EXPECT_EQ(scriptstore::formatScriptTime(scriptstore::parseScriptTime(c.text)), c.written) << c.text;
  }
  EXPECT_EQ(scriptstore::formatScriptTime(3723456), "1:02:03.45");  // truncating divisions
  // Every written time reads back as the centisecond it names, on both sides of 0.
  for (int ms = -7300000; ms <= 7300000; ms += 9990) {
    // The loop runs a little over two hours to either side of 0. Its step is one hundredth short
    // of ten seconds, so the hundredths field changes every turn and the times cross minute and
    // hour borders.
    const int cs = ms / 10 - (ms % 10 < 0);
    EXPECT_EQ(scriptstore::parseScriptTime(scriptstore::formatScriptTime(ms)), cs * 10) << ms;
  }
}

TEST(StyleLine, ReadsTheMeasuringFields) {
  scriptstore::StyleEntry st = scriptstore::parseStyleLine(
      "Style: Kara,Arial "
      "Black,28.5,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,1,0,0,100.00,250,0,0,1,2,0,"
      "2,10,10,10,128");
  EXPECT_EQ(st.name, "Kara");
  EXPECT_EQ(st.fontName, "Arial Black");
  EXPECT_EQ(st.fontSize, 28);
  EXPECT_EQ(st.bold, -1);
  EXPECT_EQ(st.italic, 1);
  EXPECT_EQ(st.scaleX, 100);
  EXPECT_EQ(st.scaleY, 250);
  EXPECT_EQ(st.encoding, 128);
  EXPECT_EQ(st.alignment, 2);
  // In the first style line the outline width in field 17 is 2, the same as the alignment. Here
  // field 19 holds 8 and field 17 holds 0, so a read of the wrong field fails.
  EXPECT_EQ(
      scriptstore::parseStyleLine("Style: T,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,8,0,0,0,0").alignment,
      8);

  // Short lines leave the missing fields empty instead of reading past the end.
  scriptstore::StyleEntry shortLine = scriptstore::parseStyleLine("Style: A,Font");
  EXPECT_EQ(shortLine.name, "A");
  EXPECT_EQ(shortLine.fontName, "Font");
  EXPECT_EQ(shortLine.fontSize, 0);
  EXPECT_EQ(scriptstore::parseStyleLine("Style:").name, "");
}

// A script whose events section mixes comments with dialogue, with CR LF ends.
constexpr const char* kScript =
    "[Script Info]\r\n"
    "; a comment\r\n"
    "PlayResX: 640\r\n"
    "PlayResY:480\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: "
    "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,0\r\n"
    "Style: "
    "Top,Arial,30,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,1,0,0,0,100,50,0,0,1,2,0,8,10,10,10,0\r\n"
    "\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
    "Dialogue: 0,0:00:01.00,0:00:03.00,Default,Anna,0010,0020,0030,Karaoke,Hello, world, {\\i1}again\r\n"
    "Comment: 0,0:00:02.00,0:00:04.00,Default,,0000,0000,0000,,first comment\r\n"
    "Dialogue: 3,0:00:01.5,1:02:03.45,Top,,0000,0000,0000,,second\r\n"
    "Comment: 0,0:00:05.00,0:00:06.00,Top,,0000,0000,0000,,second comment\r\n"
    "Dialogue: 1,0:00:07.00,0:00:08.00,Missing,,0000,0000,0000,,\r\n";

TEST(Reader, SplitsHeaderStylesAndEvents) {
  std::vector<int> added, unmatched, addedLines;
  std::vector<size_t> eventsWhenAdded;
  scriptstore::LoadHooks hooks;
  hooks.eventAdded = [&](const ScriptStore& store, int i, int line) {
    added.push_back(i);
    addedLines.push_back(line);
    eventsWhenAdded.push_back(store.events.size());
  };
  hooks.styleNotFound = [&](int i, int line) {
    unmatched.push_back(i);
    EXPECT_EQ(line, 17);
  };
  ScriptStore s = scriptstore::readScript(kScript, {}, hooks);

  ASSERT_EQ(s.styles.size(), 2u);
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[0].text, "Hello, world, {\\i1}again");  // commas after the ninth stay in the text
  EXPECT_EQ(s.events[0].layer, 0);
  EXPECT_EQ(s.events[0].start, 1000);
  EXPECT_EQ(s.events[0].end, 3000);
  EXPECT_EQ(s.events[1].styleIndex, 1);
  EXPECT_EQ(s.events[1].layer, 3);
  EXPECT_EQ(s.events[1].start, 1050);
  EXPECT_EQ(s.events[1].end, 3723450);
  EXPECT_EQ(s.events[2].styleIndex, 0);  // unknown style falls back to the first
  EXPECT_EQ(s.events[2].text, "");
  EXPECT_EQ(unmatched, std::vector<int>{2});
  EXPECT_EQ(added, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(eventsWhenAdded, (std::vector<size_t>{1, 2, 3}));  // reported once in the table
  EXPECT_EQ(addedLines, (std::vector<int>{13, 15, 17}));
  EXPECT_EQ(s.playResX, 0);                                    // read only when asked for

  // Everything but the dialogue lines, in file order, without CRs.
  EXPECT_EQ(s.headerText.find('\r'), std::string::npos);
  size_t c1 = s.headerText.find("first comment"), c2 = s.headerText.find("second comment");
  EXPECT_NE(c1, std::string::npos);
  EXPECT_LT(c1, c2);
  EXPECT_NE(s.headerText.find("Style: Top,Arial,30,"), std::string::npos);
  EXPECT_EQ(s.headerText.find("Dialogue:"), std::string::npos);
  EXPECT_TRUE(s.headerText.starts_with("[Script Info]\n; a comment\nPlayResX: 640\n"));

  ScriptStore f = scriptstore::readScript(kScript, {.playRes = true});
  EXPECT_EQ(f.playResX, 640);
  EXPECT_EQ(f.playResY, 480);
  // Reading the resolution does not consume its lines: they stay in the header, so a saved script
  // still has them.
  EXPECT_EQ(f.headerText, s.headerText);
}

TEST(Writer, FormatsEventLinesWithFixedFields) {
  ScriptStore s = scriptstore::readScript(kScript);
  // Name, margins and effect of the input are not kept; the times passed in are used.
  EXPECT_EQ(scriptstore::formatEventLine(s, 0, 1500, 2000, "{\\pos(320,470)}", 100),
            "Dialogue: 100,0:00:01.50,0:00:02.00,Default,,0000,0000,0000,,{\\pos(320,470)}Hello, world, "
            "{\\i1}again\n");
  EXPECT_EQ(scriptstore::formatEventLine(s, 1, s.events[1].start, s.events[1].end, "", 0),
            "Dialogue: 3,0:00:01.05,1:02:03.45,Top,,0000,0000,0000,,second\n");

  ScriptStore noStyles = scriptstore::readScript("Dialogue: 0,0:00:00.00,0:00:01.00,X,,0,0,0,,t\n");
  ASSERT_EQ(noStyles.events.size(), 1u);
  EXPECT_EQ(noStyles.events[0].styleIndex, 0);
  // With an empty style table, index 0 designates no style, so the style field is written empty
  // and the input's name X is lost.
  EXPECT_EQ(scriptstore::formatEventLine(noStyles, 0, 0, 1000, "", 0),
            "Dialogue: 0,0:00:00.00,0:00:01.00,,,0000,0000,0000,,t\n");
}

TEST(Writer, WritesHeaderThenLinesWithCrLf) {
  ScriptStore s = scriptstore::readScript(kScript);
  std::string bytes = scriptstore::scriptBytes(s, {"Dialogue: a\n", "Dialogue: b\n"});
  // Takes the script up to its first Dialogue line. The two comment lines stand after that point
  // in the input, so they are added by hand: in the output they move ahead of all event lines,
  // because they belong to the header text.
  std::string header(kScript, std::string_view(kScript).find("Dialogue:"));
  // Input without its Dialogue lines, then the given lines.
  std::string expected = header +
                         "Comment: 0,0:00:02.00,0:00:04.00,Default,,0000,0000,0000,,first comment\r\n"
                         "Comment: 0,0:00:05.00,0:00:06.00,Top,,0000,0000,0000,,second comment\r\n"
                         "Dialogue: a\r\nDialogue: b\r\n";
  EXPECT_EQ(bytes, expected);
}

// Each header line is stored with one LF, whether or not the input line had one, while empty input
// makes no line at all. In the fourth case the CR next to the LF is dropped and the first CR stays
// as text.
TEST(Reader, LineEnds) {
  struct Case {
    const char* in;
    const char* header;
  } cases[] = {
      {"a\nb", "a\nb\n"},  // a last line without LF is still a line
      {"a\r\n\r\nb\r\n", "a\n\nb\n"},
      {"a\rb\n", "a\rb\n"},  // a lone CR is part of the line
      {"a\r\r\n", "a\r\n"},  // only the CR right before the LF goes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptstore::readScript(c.in).headerText, c.header) << c.in;
}

// Each line still makes an event from what can be read of it. The layer Marked=0 does not start
// with a number and counts as 0, and 99999999999 is held at the largest int. An end time of 1 has
// an hours part alone, so it is 3600000 ms.
TEST(Reader, MalformedDialogueLinesStayInBounds) {
  struct Case {
    const char* line;
    int layer, start, end;
    const char* text;
  } cases[] = {
      {"Dialogue:2,0:00:01.00,0:00:02.00,S,,0,0,0,,no blank", 2, 1000, 2000, "no blank"},
      {"Dialogue: Marked=0,0:00:01.00,0:00:02.00,S,,0,0,0,,ssa", 0, 1000, 2000, "ssa"},
      {"Dialogue: 99999999999,0:0:0.0,1,S,,0,0,0,,", 2147483647, 0, 3600000, ""},
  };
  for (const Case& c : cases) {
    ScriptStore s = scriptstore::readScript(c.line);
    ASSERT_EQ(s.events.size(), 1u) << c.line;
    EXPECT_EQ(s.events[0].layer, c.layer) << c.line;
    EXPECT_EQ(s.events[0].start, c.start) << c.line;
    EXPECT_EQ(s.events[0].end, c.end) << c.line;
    EXPECT_EQ(s.events[0].text, c.text) << c.line;
    EXPECT_EQ(s.headerText, "");
  }
}

TEST(Reader, LinesWithUnreadableTimesStayWhereTheyStood) {
  const char* kLines =
      "[Events]\r\n"
      "Dialogue: 0,0:00:01.00,0:00:02.00,S,,0,0,0,,kept as an event\r\n"
      "Dialogue:\r\n"
      "Dialogue: 5,0:00:01.00\r\n"
      "Dialogue: 0,nan,0:00:01.00,S,,0,0,0,,no start\r\n"
      "Dialogue: 0,0:00:01.00,inf,S,,0,0,0,,no end\r\n"
      "Comment: after them\r\n";
  std::vector<int> unreadable;
  scriptstore::LoadHooks hooks;
  hooks.unreadableEvent = [&](int line) { unreadable.push_back(line); };
  ScriptStore s = scriptstore::readScript(kLines, {}, hooks);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].text, "kept as an event");
  EXPECT_EQ(unreadable, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(s.headerText,
            "[Events]\n"
            "Dialogue:\n"
            "Dialogue: 5,0:00:01.00\n"
            "Dialogue: 0,nan,0:00:01.00,S,,0,0,0,,no start\n"
            "Dialogue: 0,0:00:01.00,inf,S,,0,0,0,,no end\n"
            "Comment: after them\n");
}

// Each event ends 5 ms after its start, which hundredths cannot hold, so both are written as the
// same time: event 9999 runs from 99990 to 99995 ms, and both become 0:01:39.99.
TEST(Files, TenThousandEventsSurviveARoundTrip) {
  std::string in = "[Events]\r\nStyle: S,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n";
  for (int i = 0; i < 10000; ++i) {
    in += "Dialogue: 0," + scriptstore::formatScriptTime(i * 10) + "," +
          scriptstore::formatScriptTime(i * 10 + 5) + ",S,,0000,0000,0000,,line " + std::to_string(i) +
          "\r\n";
  }
  in += "Comment: after all dialogue\r\n";
  platform::testing::ScratchDir dir("scriptstore-test");
  std::string path = (dir / "big.ass").string();
  ASSERT_TRUE(scriptstore::writeFile(path, in).ok);

  std::string bytes;
  ASSERT_TRUE(scriptstore::readFile(path, &bytes).ok);
  ScriptStore s = scriptstore::readScript(bytes);
  ASSERT_EQ(s.events.size(), 10000u);
  EXPECT_EQ(s.events.back().text, "line 9999");
  EXPECT_TRUE(s.headerText.ends_with("Comment: after all dialogue\n"));

  std::vector<std::string> lines;
  for (int i = 0; i < static_cast<int>(s.events.size()); ++i) {
    lines.push_back(scriptstore::formatEventLine(s, i, s.events[i].start, s.events[i].end, "", 0));
  }
  std::string out = scriptstore::scriptBytes(s, lines);
  // The closing comment line moves ahead of the events when saved, so the bytes differ in order
  // from the input, but none is added or lost and the sizes match.
  EXPECT_EQ(out.size(), in.size());
  EXPECT_NE(out.find("Dialogue: 0,0:01:39.99,0:01:39.99,S,,0000,0000,0000,,line 9999\r\n"),
            std::string::npos);

  // The streamed writer gives the same bytes across its block boundaries.
  for (std::string& l : lines) l.insert(l.size() - 1, std::string(250, 'x'));
  std::string streamed = (dir / "streamed.ass").string();
  ASSERT_TRUE(scriptstore::writeScriptFile(streamed, s, lines).ok);
  std::string back;
  ASSERT_TRUE(scriptstore::readFile(streamed, &back).ok);
  EXPECT_GT(back.size(), size_t{2} << 20);
  EXPECT_EQ(back, scriptstore::scriptBytes(s, lines));

  std::string untouched = "keep";
  scriptstore::FileResult missing = scriptstore::readFile((dir / "none.ass").string(), &untouched);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.errorNumber, ENOENT);
  EXPECT_EQ(untouched, "keep");
  EXPECT_FALSE(scriptstore::writeFile((dir / "no/such/dir.ass").string(), "x").ok);
}

// Returns the file's bytes for use inside another check. A failed read is recorded as a test
// failure without stopping the test, because the ASSERT macros cannot be used in a function that
// returns a value.
std::string slurp(const std::filesystem::path& p) {
  std::string bytes;
  EXPECT_TRUE(scriptstore::readFile(p.string(), &bytes).ok) << p;
  return bytes;
}

TEST(Files, AFailedSaveLeavesTheOldFileAsItWas) {
  namespace fs = std::filesystem;
  const platform::testing::ScratchDir scratch("scriptstore-save");
  const fs::path& dir = scratch.path();
  const fs::path target = dir / "script.ass";
  const std::string old(10000, 'o');
  ASSERT_TRUE(scriptstore::writeFile(target.string(), old).ok);
  ::chmod(target.c_str(), 0640);

  // A disk that fills up after 4 KiB: the child may write no more than that.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The limit is set in a child because it holds for the whole process and, once its hard value is
  // lowered, an unprivileged process cannot raise it again. The parent goes on to save without it.
  if (pid == 0) {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead and writeFile has an error to return.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    scriptstore::FileResult r = scriptstore::writeFile(target.string(), std::string(20000, 'n'));
    // The exit code carries the result to the parent: 0 for a save that reported success, 1 for
    // the expected EFBIG, 2 for another error. _exit skips the destructors and exit handlers
    // copied from the parent, which belong to the parent's own run.
    _exit(r.ok ? 0 : r.errorNumber == EFBIG ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the failure is reported
  EXPECT_TRUE(slurp(target) == old);  // and the script is whole
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no leftovers

  // A complete save replaces it and keeps its access rights.
  ASSERT_TRUE(scriptstore::writeFile(target.string(), "new").ok);
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

  // Through a link, the linked file is replaced and the link stays.
  fs::create_symlink("script.ass", dir / "link.ass");
  // The link holds the bare name script.ass, which is resolved from the link's own folder and not
  // from the current one, so it leads to the target wherever the test is started.
  ASSERT_TRUE(scriptstore::writeFile((dir / "link.ass").string(), "via link").ok);
  EXPECT_TRUE(fs::is_symlink(dir / "link.ass"));
  EXPECT_EQ(slurp(target), "via link");

  // A folder is never replaced.
  fs::create_directory(dir / "folder.ass");
  scriptstore::FileResult r = scriptstore::writeFile((dir / "folder.ass").string(), "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorNumber, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir / "folder.ass"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST(Files, ReadsOnlyRegularFilesThatHoldAScript) {
  namespace fs = std::filesystem;
  using Kind = scriptstore::ScriptFileError::Kind;
  const platform::testing::ScratchDir dir("scriptstore-read");
  auto put = [&](const char* name, std::string_view bytes) {
    std::string p = (dir / name).string();
    EXPECT_TRUE(scriptstore::writeFile(p, bytes).ok) << p;
    return p;
  };
  const std::string fifo = (dir / "fifo.ass").string();
  // Nothing opens this pipe for writing, so a reader that opened it in the usual blocking way
  // would wait forever and the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Past the limit, but sparse: refused from its size, without reading it.
  const std::string huge = (dir / "huge.ass").string();
  fs::resize_file(put("huge.ass", "[Events]\n"), scriptstore::kMaxScriptBytes + 1);
  const std::string padded = put("padded.ass", "[Events]\n");
  fs::resize_file(padded, 1 << 20);  // NUL bytes after the header: binary

  // An error without a value means the file must load. The message is the part that follows the
  // path; cannotRead also puts words before it. Strings that hold NUL bytes are given an explicit
  // length, since a plain literal would end at the first one. In picture.png, [Events] follows
  // IHDR on the same line and does not start one, and the general message is expected.
  struct Case {
    std::string path;
    std::optional<Kind> error;
    std::string message;
  } cases[] = {
      {put("plain.ass", "[Script Info]\n\n[Events]\nDialogue: 0,0:00:00.00,0:00:01.00,S,,0,0,0,,x\n"),
       {},
       ""},
      {put("empty-events.ass", "[Script Info]\r\n[Events]\r\n"), {}, ""},  // a script with no lines yet
      {put("any-case.ass", "\xEF\xBB\xBF  [events]\n"), {}, ""},
      {put("fragment.ass", "Dialogue: 0,0:00:00.00,0:00:01.00,S,,0,0,0,,only events\n"), {}, ""},
      {put("notes.txt", "[Script Info]\nTitle: no events section\nStyle: S,Arial,20\n"), Kind::notAScript,
       " holds no script events"},
      {put("empty.ass", ""), Kind::notAScript, " holds no script events"},
      {put("picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[Events]\n", 24)), Kind::notAScript,
       " holds no script events"},
      // A NUL byte beside an events header: refused as no text, named truly.
      {padded, Kind::notAScript, " holds a NUL byte on line 2, so it is no text script"},
      {put("stray-nul.ass",
           std::string("[Events]\r\nDialogue: 0,0:00:00.00,0:00:01.00,S,,0,0,0,,a\0b\r\n", 59)),
       Kind::notAScript, " holds a NUL byte on line 2, so it is no text script"},
      {huge, Kind::tooLarge, " is larger than 256 MiB, more than any script holds"},
      {fifo, Kind::notRegularFile, " is not a regular file"},
      {"/dev/zero", Kind::notRegularFile, " is not a regular file"},
      {dir.path().string(), Kind::notRegularFile, " is not a regular file"},
      {(dir / "missing.ass").string(), Kind::cannotRead, ": No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string bytes = "untouched";
    std::optional<scriptstore::ScriptFileError> e = scriptstore::readScriptFile(c.path, &bytes);
    ASSERT_EQ(e.has_value(), c.error.has_value()) << c.path << (e ? ": " + e->message : "");
    if (!e) {
      std::string direct;
      ASSERT_TRUE(scriptstore::readFile(c.path, &direct).ok);
      EXPECT_EQ(bytes, direct) << c.path;
      continue;
    }
    // Both e and c.error hold a value here: the ASSERT above made them agree, and the branch above
    // handled the case without an error.
    EXPECT_EQ(e->kind, *c.error) << c.path;
    const std::string expected =
        e->kind == Kind::cannotRead ? "cannot read " + c.path + c.message : c.path + c.message;
    EXPECT_EQ(e->message, expected);
    EXPECT_EQ(e->errorNumber, e->kind == Kind::cannotRead ? ENOENT : 0) << c.path;
    EXPECT_EQ(bytes, "untouched") << c.path;
  }
}

}  // namespace
