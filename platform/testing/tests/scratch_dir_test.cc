/*
 * Checks that scratch folders follow TMPDIR, differ from each other, vanish with their contents
 * and fail with an exception when they cannot be made.
 */
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::testing::ScratchDir;

// Sets TMPDIR for one scope and puts the old value back.
class TmpDirScope {
 public:
  explicit TmpDirScope(const fs::path& dir) {
    // Copied at once, because the setenv below may invalidate the string getenv returned.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpDirScope() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  // Empty means TMPDIR was unset, which is restored differently from an empty value.
  std::optional<std::string> old_;
};

TEST(ScratchDir, LivesUnderTmpdirAndGoesAwayWithItsFiles) {
  ScratchDir outer("outer");
  fs::path inner;
  {
    TmpDirScope scope(outer.path());
    ScratchDir a("case"), b("case");
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().parent_path(), outer.path());
    EXPECT_TRUE(a.path().filename().string().starts_with("case."));
    fs::create_directories(a / "sub");
    std::ofstream(a / "sub" / "f.txt") << "x";
    // Kept outside the block, since a no longer exists when its folder is checked.
    inner = a.path();
    ASSERT_TRUE(fs::exists(inner / "sub" / "f.txt"));
  }
  EXPECT_FALSE(fs::exists(inner));
  EXPECT_TRUE(fs::is_empty(outer.path()));
}

TEST(ScratchDir, FailsLoudlyWhenTmpdirCannotHoldIt) {
  ScratchDir outer;
  // outer has to be made first, while TMPDIR still names a usable folder.
  TmpDirScope scope(outer / "missing");
  EXPECT_THROW(ScratchDir("case"), std::runtime_error);
}

}  // namespace
