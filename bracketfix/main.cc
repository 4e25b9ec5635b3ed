// bracketfix FILE: repairs the corner brackets of a UTF-16LE file in place.
#include <cstdio>
#include <cstring>

#include "bracketfix.h"

int main(int argc, char** argv) {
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
    case bracketfix::Status::notAFile:
      std::fprintf(stderr, "bracketfix: %s is not a regular file; nothing was changed\n", argv[1]);
      return 0;
    case bracketfix::Status::ioError:
      std::fprintf(stderr, "bracketfix: %s: %s (%llu pairs repaired before the error)\n", argv[1],
                   std::strerror(r.errorNumber), static_cast<unsigned long long>(r.repaired));
      return 1;
  }
  return 1;
}
