// bracketfix FILE: repairs the corner brackets of a UTF-16LE file in place.
#include <cstdio>
#include <cstring>

#include "bracketfix.h"
#include "program_info.h"

namespace {

// Besides the usage text this holds the exit code contract that main keeps below, so the two must
// change together.
constexpr char kUsage[] =
    "usage: bracketfix [FILE]\n"
    "  Repairs in place every U+0081 U+0075 pair of the UTF-16LE text FILE into a space and\n"
    "  U+300C, and every U+0081 U+0076 pair into U+300D and a space. The file keeps its length.\n"
    "  Exit status: 0, also when FILE cannot be opened (nothing is changed then); 1 after a read\n"
    "  or write error part way. See bracketfix(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // A returned value ends the run here with that status, before the greeting is printed and before
  // any file is opened.
  if (auto status = platform::program::answerInfoArgument(argc, argv, "bracketfix", kUsage)) return *status;
  // Printed and flushed ahead of the repair, so standard output carries the greeting whatever
  // becomes of the file.
  std::fputs("Hello World!\n", stdout);
  std::fflush(stdout);
  if (argc < 2) return 0;

  bracketfix::Outcome r = bracketfix::repairFile(argv[1]);
  switch (r.status) {
    case bracketfix::Status::ok:
      return 0;
    case bracketfix::Status::openFailed:
      // Nothing was touched, which is the tool's documented answer to a bad path.
      std::fprintf(stderr, "bracketfix: cannot open %s: %s\n", argv[1], std::strerror(r.errorNumber));
      return 0;
    // No errno text here: repairFile leaves errorNumber at 0 for this status.
    case bracketfix::Status::notAFile:
      std::fprintf(stderr, "bracketfix: %s is not a regular file; nothing was changed\n", argv[1]);
      return 0;
    case bracketfix::Status::ioError:
      std::fprintf(stderr, "bracketfix: %s: %s (%llu pairs repaired before the error)\n", argv[1],
                   std::strerror(r.errorNumber), static_cast<unsigned long long>(r.repaired));
      return 1;
  }
  // Reached only if the status is none of the four enumerators, which then counts as a failure.
  return 1;
}
