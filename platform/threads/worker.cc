#include "worker.h"

namespace platform::threads {

void Worker::start(Body body) {
  stop_.store(false, std::memory_order_release);
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
}

void Worker::requestStop() {
  {
    // Under the lock, so that a sleeper between its check and its wait
    // cannot miss the wake-up.
    MutexLock lock(mu_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.broadcast();
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

bool Worker::sleepFor(std::chrono::nanoseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  MutexLock lock(mu_);
  while (!stopRequested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    wake_.waitFor(mu_, until - now);
  }
  return false;
}

}  // namespace platform::threads
