// Internal: what the flex scanners do where flex would print and exit (it
// cannot get memory for a buffer). The failure is thrown from the generated
// code and caught at the language's entry points, which turn it into a
// result; it never leaves calc_lang.
#pragma once

namespace calc::lang {

struct ScannerFailure {
  const char* message;
};

}  // namespace calc::lang

// Flex calls this and relies on it not returning.
#define YY_FATAL_ERROR(msg) throw calc::lang::ScannerFailure{msg}
