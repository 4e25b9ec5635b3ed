// Number printers of the template language: a value written to the output
// script as a rounded int, in hex, as one byte, as a six-digit colour, in
// milliseconds or as a script time. Also used directly by the border parts
// and the built-in effects.
//
// Not thread-safe: each call writes to one RunContext's output.
#pragma once

#include <string>

namespace calc {
class RunContext;
}

namespace calc::lang {

// Adds 0.5 and truncates toward zero: 2.5 -> 3, -2.7 -> -2, -0.4 -> 0, and
// -0.6 -> 0 too. Deliberately not round-half-away: every figure the scripters
// print (times as milliseconds, positions, indices) has always been made this
// way, so -1 s printed as milliseconds is -999. Values beyond the int range
// saturate instead of being undefined.
int toNearestInt(double x);

void printRounded(RunContext& ctx, double x);       // "pos of": "%d"
void printHex(RunContext& ctx, double x);           // "hex of": "%x"
void printChar(RunContext& ctx, double x);          // "char of": one byte
void printColourHex(RunContext& ctx, double x);     // "color of": "%6.6x"
void printMilliseconds(RunContext& ctx, double x);  // "tval of" and a bare expression
void printTimeOf(RunContext& ctx, double x);        // "time of"

// x seconds as "%01.0f:%02.0f:%2.2f" hours, minutes, seconds: 65.5 -> "0:01:5.50".
std::string formatTimeOf(double x);

}  // namespace calc::lang
