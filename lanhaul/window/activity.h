// lanhaul/window: the arithmetic of the window's periodic work and of its
// two activity bars, apart from any widget so that it can be checked on
// recorded values.
//
// The idle step runs about once a millisecond and does its work on three
// periods: every 100 ms the bars are smoothed and the scheduler ticks, every
// second a processor reading is taken (and the status texts refreshed),
// every 10 seconds the traffic is accounted and the tree flag sampled. The
// CPU bar shows the share of processor time not in use, blended linearly
// from the previous to the latest one-second reading; the NET bar is full at
// a rate of 12 (6 MiB/s).
//
// cpuUsage() reads the processor counters (/proc/stat): the percentage of
// non-idle time between two readings, rounded as trunc(100 - idle / system
// * 100 / processors + 0.5), where system is the elapsed time per processor.
// Without usable counters the result is 0, so the CPU bar stays full.
//
// Thread safety: plain objects for one thread (the window thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace lanhaul::window {

// One reading of the processor counters, in clock ticks.
struct CpuCounters {
  int processors = 0;
  double systemTime = 0;  // elapsed time per processor
  double idleTime = 0;    // idle time summed over all processors
};

// The aggregate "cpu" line and the count of "cpuN" lines of /proc/stat;
// nothing when the text does not hold them.
std::optional<CpuCounters> parseProcStat(std::string_view text);
std::optional<CpuCounters> readProcStat();

// The rounded percentage between two readings; 0 when the system time did
// not advance or the processor count is unusable.
int cpuPercent(const CpuCounters& before, const CpuCounters& after);

class CpuMeter {
 public:
  using Reader = std::function<std::optional<CpuCounters>()>;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  explicit CpuMeter(Reader reader = readProcStat, Sleeper sleeper = nullptr);

  // The first call takes a reading, waits a second and takes the next; every
  // call keeps its reading for the next one. 0 without counters.
  int cpuUsage();

 private:
  Reader reader_;
  Sleeper sleeper_;
  std::optional<CpuCounters> last_;
  bool first_ = true;
};

// What one idle step found due.
struct IdleStep {
  bool second = false;      // refresh the status texts
  bool tenSeconds = false;  // traffic accounted, tree flag sampled
  bool tick = false;        // bars updated; run the scheduler tick
  bool rebuildTree = false; // the sampled tree flag was set
  double cpuBar = 0;        // fraction shown, when `tick`
  double netBar = 0;
};

class IdleMeter {
 public:
  struct Inputs {
    std::function<int()> cpuUsage;
    std::function<double()> drainTrafficMiB;  // reads and subtracts the unaccounted traffic
    std::function<bool()> takeTreeChanged;
  };
  explicit IdleMeter(Inputs inputs) : in_(std::move(inputs)) {}

  // One idle call at clock time t (milliseconds).
  IdleStep step(int64_t t);

  double cpuNow() const { return cpuNow_; }
  double cpuBefore() const { return cpuBefore_; }
  double cpuShown() const { return cpuShown_; }
  double netRate() const { return netRate_; }
  double netShown() const { return netShown_; }

 private:
  Inputs in_;
  bool started_ = false;
  bool shownYet_ = false;
  bool treeSampled_ = false;
  int64_t last100_ = 0, last1s_ = 0, last10s_ = 0;
  double cpuNow_ = 0, cpuBefore_ = 0, cpuShown_ = 0;
  double netRate_ = 0, netShown_ = 0;
};

// A millisecond clock for the idle step.
int64_t monotonicMs();

}  // namespace lanhaul::window
