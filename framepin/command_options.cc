/*
 * Steps through a command's arguments one option at a time, setting file names aside and checking
 * each option against the command's table. The caller loops on next() and reads the name and value
 * between calls. Afterwards error() tells a bad option from the end of the arguments.
 */
#include "command_options.h"

#include <algorithm>
#include <charconv>

namespace framepin {

bool OptionReader::next() {
  if (!error_.empty()) return false;
  while (at_ < args_.size()) {
    const std::string& arg = args_[at_++];
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      positional_.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    name_ = arg.substr(0, eq);
    // Only the first "=" splits: "--line=a=b" has the value "a=b", and "--line=" has an empty
    // value and does not take the next argument.
    value_ = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    const auto known =
        std::find_if(options_.begin(), options_.end(), [&](const OptionSpec& o) { return o.name == name_; });
    if (known == options_.end()) {
      error_ = "unknown option " + name_;
      return false;
    }
    if (!known->takesValue) {
      if (eq == std::string::npos) return true;
      error_ = name_ + " takes no value";
      return false;
    }
    if (eq == std::string::npos) {
      if (at_ >= args_.size()) {
        error_ = name_ + " needs a value";
        return false;
      }
      value_ = args_[at_++];
    }
    return true;
  }
  return false;
}

bool OptionReader::numberFromZero(std::string_view what, int* out, std::string* message) const {
  // On failure *out may still have changed: "-5" parses and stores -5 before the range test
  // refuses it.
  if (parseInt(value_, out) && *out >= 0) return true;
  *message = name_ + " wants a " + std::string(what) + " number from 0 on, not \"" + value_ + "\"";
  return false;
}

bool parseInt(std::string_view text, int* out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  // Comparing p with end refuses trailing characters: "12x" stores 12 in *out yet returns false.
  return ec == std::errc() && p == end && !text.empty();
}

std::string fileCountError(std::string_view expected, size_t got) {
  return "expected " + std::string(expected) + ", got " + std::to_string(got) + " file name" +
         (got == 1 ? "" : "s");
}

}  // namespace framepin
