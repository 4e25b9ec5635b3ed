// platform/threads: a worker thread that is stopped by asking, never killed.
//
// start() runs the body on a new thread; the body polls stopRequested() or
// sleeps with sleepFor(), which wakes early when a stop is requested.
// stop() asks and joins; the destructor stops a running worker, so a
// worker's owner can never leave a thread running behind it.
//
// Thread safety: start(), stop() and join() belong to the owning thread;
// requestStop(), stopRequested() and sleepFor() may be called from any
// thread (sleepFor normally from the body).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "mutex.h"

namespace platform::threads {

class Worker {
 public:
  using Body = std::function<void(Worker&)>;

  Worker() = default;
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the body on a new thread. REQUIRES: not running (a stopped and
  // joined worker may be started again).
  void start(Body body);

  void requestStop();
  bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
  // Waits for the body to return. No effect when not started.
  void join();
  // requestStop() and join().
  void stop() {
    requestStop();
    join();
  }
  bool joinable() const { return thread_.joinable(); }

  // Sleeps for `d` or until a stop is requested; true when the full time
  // passed without a stop request.
  bool sleepFor(std::chrono::nanoseconds d);

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  Mutex mu_;
  CondVar wake_;
};

}  // namespace platform::threads
