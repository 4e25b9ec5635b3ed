// platform/threads: a mutex the thread-safety analysis understands, its
// scoped lock and a condition variable over it.
//
// House rules for threaded code: each lock is private to one file, no code
// holds two of them at once, and the GTK main thread only ever tries a
// worker's lock, never waits for it. Write the try as
//   if (!mu.tryLock()) return;  ...  mu.unlock();
// (clang's analysis follows that form; it cannot see through a scoped try).
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "thread_annotations.h"

namespace platform::threads {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool tryLock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  // Lockable spelling, so that std::condition_variable_any can use it.
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds `mu` from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class CondVar {
 public:
  // Releases `mu` while waiting and holds it again on return.
  void wait(Mutex& mu) REQUIRES(mu) { cv_.wait(mu); }
  // As wait(), for at most `d`; false on time-out.
  template <typename Rep, typename Period>
  bool waitFor(Mutex& mu, std::chrono::duration<Rep, Period> d) REQUIRES(mu) {
    return cv_.wait_for(mu, d) == std::cv_status::no_timeout;
  }
  void signal() { cv_.notify_one(); }
  void broadcast() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace platform::threads
