// platform/testing: the scratch folder of a test. Every test that writes
// files makes one: a fresh folder under TMPDIR (the system's temporary folder
// when TMPDIR is unset), removed with everything in it when the object dies,
// so parallel tests never share a path and nothing is left behind.
//
// Thread safety: one object per test; the folder is the caller's.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::testing {

class ScratchDir {
 public:
  // The folder is named PREFIX.XXXXXX; throws std::runtime_error when it
  // cannot be made (a test then fails rather than writing elsewhere).
  explicit ScratchDir(std::string_view prefix = "suite-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::testing
