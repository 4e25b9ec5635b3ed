// Load, toggle and save as the dialog and the batch command drive them,
// without a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scratch_dir.h"
#include "stacking.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTwoStyles =
    "[Script Info]\r\n"
    "Title: two\r\n"
    "[V4+ Styles]\r\n"
    "Style: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
    "Style: B,Arial,30,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
    "[Events]\r\n"
    "Dialogue: 0,0:00:01.00,0:00:03.00,A,,0000,0000,0000,,alpha\r\n"
    "Dialogue: 4,0:00:02.00,0:00:04.00,B,,0000,0000,0000,,beta\r\n"
    "Dialogue: 0,0:00:02.00,0:00:04.00,Nope,,0000,0000,0000,,lost style\r\n"
    "Dialogue: 0,nan,0:00:04.00,A,,0000,0000,0000,,no start\r\n";

class SessionFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller loads the path. Binary mode keeps the line endings byte for byte.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  platform::testing::ScratchDir scratch_{"stackwise-session"};
  // Must stay below scratch_: members are initialised in the order they are declared, and this one
  // reads scratch_.
  const fs::path& dir_ = scratch_.path();
};

TEST_F(SessionFiles, ListMirrorsStylesAndToggles) {
  stackwise::Session s;
  ASSERT_EQ(stackwise::loadScriptFile(s, write("in.ass", kTwoStyles), nullptr).status,
            stackwise::IoStatus::ok);
  EXPECT_EQ(s.listEntries, (std::vector<std::string>{"On | A", "On | B", "Error no match found."}));
  // Nothing vanishes without a word.
  EXPECT_EQ(s.problems,
            (std::vector<std::string>{"line 9: the style is not defined; stacked with the first style, \"A\"",
                                      "line 10: the times cannot be read; the line is kept as it stands"}));

  stackwise::toggleStyle(s, 1);
  EXPECT_EQ(s.listEntries, (std::vector<std::string>{"On | A", "Off | B"}));  // the error entry is gone
  // Index 2 is where the error entry stood after the load, so a click on that row must not reach
  // past the two styles.
  stackwise::toggleStyle(s, 2);  // no style there: nothing flips, the list is rebuilt
  EXPECT_EQ(s.listEntries, (std::vector<std::string>{"On | A", "Off | B"}));
  stackwise::toggleStyle(s, -1);
  EXPECT_EQ(s.listEntries, (std::vector<std::string>{"On | A", "Off | B"}));

  // Stacking has to come before the save, because the save writes the lines collected in
  // outputLines.
  stackwise::runStacking(s.store, s.stack, s.outputLines);
  ASSERT_EQ(stackwise::saveScriptFile(s, (dir_ / "out.ass").string()).status, stackwise::IoStatus::ok);
  // Stacking alone keeps the consumed lines of switched-on styles in the table; after a successful
  // save it is empty.
  EXPECT_TRUE(s.store.events.empty());
  // B passes through with its own times and layer; the lost style stacks as style 0.
  EXPECT_EQ(read("out.ass"),
            "[Script Info]\r\nTitle: two\r\n[V4+ Styles]\r\n"
            "Style: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
            "Style: B,Arial,30,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
            "[Events]\r\n"
            "Dialogue: 0,nan,0:00:04.00,A,,0000,0000,0000,,no start\r\n"  // kept where it stood
            "Dialogue: 4,0:00:02.00,0:00:04.00,B,,0000,0000,0000,,beta\r\n"
            "Dialogue: 100,0:00:01.00,0:00:02.00,A,,0000,0000,0000,,{\\pos(320,470)}alpha\r\n"
            "Dialogue: 100,0:00:02.00,0:00:03.00,A,,0000,0000,0000,,{\\pos(320,470)}alpha\r\n"
            "Dialogue: 100,0:00:02.00,0:00:03.00,A,,0000,0000,0000,,{\\pos(320,470)}lost style\r\n"
            "Dialogue: 100,0:00:03.00,0:00:03.30,A,,0000,0000,0000,,{\\move(320,470,320,470)}lost style\r\n"
            "Dialogue: 100,0:00:03.30,0:00:04.00,A,,0000,0000,0000,,{\\pos(320,470)}lost style\r\n");
}

TEST_F(SessionFiles, ASecondLoadStartsFresh) {
  stackwise::Session s;
  ASSERT_EQ(stackwise::loadScriptFile(s, write("one.ass", kTwoStyles), nullptr).status,
            stackwise::IoStatus::ok);
  // Switches A off, so that a toggle kept by mistake would show as "Off | C" after the second
  // load.
  stackwise::toggleStyle(s, 0);
  stackwise::runStacking(s.store, s.stack, s.outputLines);
  ASSERT_FALSE(s.outputLines.empty());

  // Style A exists in the first script only. If the style table survived the load, this event
  // would find it and no problem would be reported. The bare line feeds must come back unchanged
  // in headerText.
  const char* other =
      "[Script Info]\nStyle: C,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n"
      "Dialogue: 0,0:00:01.00,0:00:02.00,A,,0,0,0,,A is not here\n";
  ASSERT_EQ(stackwise::loadScriptFile(s, write("two.ass", other), nullptr).status, stackwise::IoStatus::ok);
  EXPECT_EQ(s.listEntries, (std::vector<std::string>{"On | C", "Error no match found."}));
  EXPECT_EQ(
      s.problems,
      (std::vector<std::string>{"line 3: the style is not defined; stacked with the first style, \"C\""}));
  EXPECT_TRUE(s.outputLines.empty());
  ASSERT_EQ(s.store.styles.size(), 1u);
  // An undefined style falls back to index 0, which is C here.
  EXPECT_EQ(s.store.events.at(0).styleIndex, 0);
  EXPECT_EQ(s.store.headerText,
            "[Script Info]\nStyle: C,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n");
}

TEST_F(SessionFiles, WithoutStylesEventsPassThroughAndAreReported) {
  stackwise::Session s;
  stackwise::loadScriptBytes(s, "Dialogue: 0,0:00:01.00,0:00:02.00,X,,0,0,0,,t\n", nullptr);
  EXPECT_EQ(s.problems,
            (std::vector<std::string>{"line 1: the style is not defined; the script has no styles, so it is "
                                      "written unstacked"}));
}

TEST_F(SessionFiles, FailuresLeaveTheSessionAsItWas) {
  stackwise::Session s;
  ASSERT_EQ(stackwise::loadScriptFile(s, write("in.ass", kTwoStyles), nullptr).status,
            stackwise::IoStatus::ok);
  // A full copy taken before the failing calls, so each check compares against the loaded state
  // and not against literals.
  stackwise::Session kept = s;

  stackwise::IoResult r = stackwise::loadScriptFile(s, (dir_ / "missing.ass").string(), nullptr);
  EXPECT_EQ(r.status, stackwise::IoStatus::readFailed);
  EXPECT_EQ(r.errorNumber, ENOENT);
  EXPECT_EQ(s.store.headerText, kept.store.headerText);
  EXPECT_EQ(s.store.events.size(), kept.store.events.size());
  EXPECT_EQ(s.listEntries, kept.listEntries);
  EXPECT_EQ(s.path, (dir_ / "in.ass").string());  // the save dialog still starts from it

  // The directory "no" is never created, so the output file cannot be opened.
  r = stackwise::saveScriptFile(s, (dir_ / "no" / "dir.ass").string());
  EXPECT_EQ(r.status, stackwise::IoStatus::writeFailed);
  EXPECT_EQ(s.store.headerText, kept.store.headerText);
}

}  // namespace
