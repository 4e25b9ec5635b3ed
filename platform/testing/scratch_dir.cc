/*
 * Makes a uniquely named temporary folder and removes its whole tree on destruction.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::testing {

ScratchDir::ScratchDir(std::string_view prefix) {
  // temp_directory_path reads TMPDIR first.
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp fills in the X characters in place, so tmpl then holds the real path.
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("cannot make a scratch folder " + tmpl + ": " + std::strerror(errno));
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // With an error code a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace platform::testing
