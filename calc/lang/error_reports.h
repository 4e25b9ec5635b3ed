// The console error reports of the two languages. Each prints a three-part
// message and holds the program until a key is pressed (the console's key
// wait returns at once when nobody can press one). What happens next is the
// caller's decision.
#pragma once

#include <string_view>

namespace calc {
class RunContext;
}

namespace calc::lang {

// Template language: the message, the current template name and the template
// lexer's current token. Returns 1.
int outError(RunContext& ctx, std::string_view message);

// Karaoke text: the message, the karaoke scanner's current token and the line's
// karaoke text. Returns 1.
int inError(RunContext& ctx, std::string_view message);

}  // namespace calc::lang
