// framepin/command_options: the option reader of framepin's commands
// (--render, --export, --keyframes, --track, --import-tracking).
//
// Reads the arguments after the command word in order. An argument that
// begins with "--" is an option: "--name value" or "--name=value" for one
// that takes a value (the next argument is taken whatever it looks like),
// "--name" alone for a flag. Every other argument, "-" and "-x" too, is a
// file name. "--" has no meaning of its own: it is an unknown option, as is
// any name not in the command's table (no abbreviations). An option may be
// given more than once; what a repeat means is the command's to say.
//
// Thread safety: an OptionReader belongs to one thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framepin {

struct OptionSpec {
  std::string_view name;   // with its dashes: "--line"
  bool takesValue = true;  // false: a flag
};

class OptionReader {
 public:
  // `args` and `options` must outlive the reader.
  OptionReader(std::span<const std::string> args, std::span<const OptionSpec> options)
      : args_(args), options_(options) {}

  // Moves on to the next option, gathering the file names before it into
  // positional(). False once the arguments are used up, or at the first bad
  // one ("unknown option --x", "--x needs a value", "--x takes no value"):
  // then error() says so, and next() stays false.
  bool next();

  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }  // empty for a flag
  const std::string& error() const { return error_; }  // empty unless next() stopped at a bad option
  // The value as a number from 0 on into *out; false, with "--line wants
  // a line number from 0 on, not \"x\"" (`what` being "line") in *message,
  // when it is none.
  bool numberFromZero(std::string_view what, int* out, std::string* message) const;
  // Complete once next() has returned false with no error.
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::span<const std::string> args_;
  std::span<const OptionSpec> options_;
  size_t at_ = 0;
  std::string name_, value_, error_;
  std::vector<std::string> positional_;
};

// A whole decimal number (an optional minus sign, digits, nothing else).
bool parseInt(std::string_view text, int* out);

// "expected VIDEO, SCRIPT and OUT.png, got 2 file names": a command's
// complaint about the number of file names it was given.
std::string fileCountError(std::string_view expected, size_t got);

}  // namespace framepin
