// framepin: the result of an operation that can fail for a reason the user
// must see (a video that does not open, a work file that cannot be written).
// A failed Status carries one sentence meant for the status bar or a message
// box; it never carries a partial result.
//
// Thread safety: a plain value.
#pragma once

#include <string>
#include <utility>

namespace framepin {

struct Status {
  std::string error;  // empty when the operation succeeded

  bool ok() const { return error.empty(); }
  static Status success() { return {}; }
  static Status failure(std::string message) { return Status{std::move(message)}; }
};

}  // namespace framepin
