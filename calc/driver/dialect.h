// The two scripters share one engine; what differs between them is this one
// value, chosen by the program entry and read where it matters.
#pragma once

#include <string_view>

namespace calc {

enum class Dialect {
  kSylvex,     // built-in effects chosen from a console menu
  kSylvexTpl,  // template files written by the user
};

// Program traits that depend on the dialect alone.
struct DialectTraits {
  bool readsPlayRes;        // PlayResX:/PlayResY: header lines set the script resolution
  bool knowsFsMulDotFive;   // the option word "fsmuldotfive"
  bool pairsLetterV;        // doublecharwise pairs "v" like any byte (else it stands alone)
  std::string_view banner;  // printed at start-up
};

const DialectTraits& traits(Dialect d);

}  // namespace calc
