/*
 * Exercises Worker and Slot with real threads: stopping, restarting and joining a body, then
 * replacing, reading and taking a value. Bodies report back through atomics or through the slot
 * itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "slot.h"
#include "worker.h"

using namespace std::chrono_literals;
using platform::threads::Slot;
using platform::threads::Worker;

TEST(Worker, StopWakesASleepingBodyAndJoins) {
  Worker w;
  std::atomic<int> rounds{0};
  std::atomic<bool> sleptFully{true};
  w.start([&](Worker& self) {
    while (!self.stopRequested()) {
      // A non-zero count tells the main thread that the body is running, so stop() meets it in or
      // just before its hour-long sleep.
      ++rounds;
      if (!self.sleepFor(1h)) sleptFully = false;
    }
  });
  while (rounds.load() == 0) std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  w.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // woke, did not sleep the hour
  EXPECT_FALSE(sleptFully.load());
  EXPECT_FALSE(w.joinable());
}

TEST(Worker, RestartsAfterStopAndDestructorJoins) {
  std::atomic<int> runs{0};
  {
    Worker w;
    for (int i = 0; i < 3; ++i) {
      w.start([&](Worker&) { ++runs; });
      w.join();
    }
    w.start([&](Worker& self) {
      while (!self.stopRequested()) self.sleepFor(1ms);
      // Reached even if the stop arrives before the loop's first check, so three joined runs plus
      // this one give 4.
      ++runs;
    });
  }  // the destructor stops and joins the last body
  EXPECT_EQ(runs.load(), 4);
}

TEST(Worker, SleepForReturnsTrueWhenNotStopped) {
  Worker w;
  std::atomic<bool> result{false};
  w.start([&](Worker& self) { result = self.sleepFor(1ms); });
  w.join();
  EXPECT_TRUE(result.load());
}

TEST(Slot, HandsTheLatestValueOverAndNeverWaits) {
  Slot<std::string> slot;
  EXPECT_FALSE(slot.tryTake());
  slot.put("a");
  slot.put("b");
  std::string seen;
  EXPECT_TRUE(slot.tryRead([&](const std::string& v) { seen = v; }));
  EXPECT_EQ(seen, "b");
  EXPECT_EQ(slot.tryTake().value_or(""), "b");
  EXPECT_FALSE(slot.tryTake());
}

TEST(Slot, WorkerPutsWhileReaderTries) {
  Slot<std::vector<int>> slot;
  // Declared after the slot its body refers to, so it is destroyed, and thereby joined, before the
  // slot.
  Worker w;
  w.start([&](Worker& self) {
    for (int i = 1; i <= 2000 && !self.stopRequested(); ++i) slot.put(std::vector<int>(16, i));
  });
  int last = 0;
  bool ordered = true;
  while (last < 2000) {
    if (auto v = slot.tryTake()) {
      // Values may be skipped but must rise; comparing the first and last elements would reveal a
      // vector mixed from two puts.
      ordered = ordered && (*v)[0] > last && (*v)[15] == (*v)[0];
      last = (*v)[0];
    }
    if (!w.joinable()) break;
    if (last < 2000) std::this_thread::yield();
  }
  w.join();
  if (auto v = slot.take()) last = (*v)[0];
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, 2000);
}
