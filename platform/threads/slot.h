// platform/threads: a one-value hand-over slot between a worker and the
// window thread. The worker puts its latest result (waiting for the lock,
// which is only ever held for a move); the window thread takes or reads it
// only if the lock is free at that moment, and otherwise tries again on its
// next tick, so a busy worker can never stall the user interface.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <optional>
#include <utility>

#include "mutex.h"

namespace platform::threads {

template <typename T>
class Slot {
 public:
  // Replaces what the slot holds.
  void put(T value) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    value_ = std::move(value);
  }

  // Empties the slot and returns its value; nothing when it was empty or the
  // lock was busy.
  std::optional<T> tryTake() EXCLUDES(mu_) {
    if (!mu_.tryLock()) return std::nullopt;
    std::optional<T> out = std::move(value_);
    value_.reset();
    mu_.unlock();
    return out;
  }

  // Calls read(const T&) on the value in place, leaving it there; false when
  // the slot was empty or the lock busy (read was not called).
  template <typename F>
  bool tryRead(F&& read) EXCLUDES(mu_) {
    if (!mu_.tryLock()) return false;
    const bool had = value_.has_value();
    if (had) std::forward<F>(read)(*value_);
    mu_.unlock();
    return had;
  }

  // Waits for the lock: for worker threads and shutdown only.
  std::optional<T> take() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  Mutex mu_;
  std::optional<T> value_ GUARDED_BY(mu_);
};

}  // namespace platform::threads
