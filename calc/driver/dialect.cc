/*
 * Keeps one constant record of traits and banner for each dialect and hands out a reference to the
 * matching one. The records live as long as the program, so callers may hold on to the reference
 * and its banner text.
 */
#include "dialect.h"

namespace calc {

namespace {

// Banners are literal texts of the programs; kept together so they read as shown.
constexpr char kSylvexBanner[] =
    "sylvex - karaoke effect scripter with built-in effects\n"
    "2024, by the subtitling suite authors (alias \"suite\")\n"
    "Free to use, copy and change; no warranty of any kind.\n"
    "Usage:\n Get a .ass script with only {\\K}'s or Comments in it (no effects) \n and drag it on proggy\n"
    "\n"
    "If you use the generated script unchanged, please credit sylvex.\n"
    "\n";

// Each doubled backslash prints as one, so the karaoke row looks a column too wide here but lines
// up on screen.
constexpr char kSylvexTplBanner[] =
    "sylvex-tpl - 2024, by the subtitling suite authors (alias \"suite\")\n"
    "   .---------------------------------.\n"
    "   |   s y l v e x  -  t p l         |\n"
    "   |   {\\k} karaoke, by template     |\n"
    "   '---------------------------------'\n"
    "Free to use, copy and change; no warranty of any kind.\n"
    "Usage:\n Get a .ass script with only {\\K}'s or Comments in it (no effects) \n and drag it on proggy\n"
    "\n";

// Values follow the field order of DialectTraits; swapped flags would still compile.
constexpr DialectTraits kSylvex{true, true, false, kSylvexBanner};
constexpr DialectTraits kSylvexTpl{false, false, true, kSylvexTplBanner};

}  // namespace

const DialectTraits& traits(Dialect d) {
  // Any value other than kSylvex gets the sylvex-tpl traits, so a further dialect needs its own
  // branch.
  return d == Dialect::kSylvex ? kSylvex : kSylvexTpl;
}

}  // namespace calc
