/*
 * Turns the counters of /proc/stat into a CPU percentage, and smooths CPU and network readings
 * into two bar values. CpuMeter keeps the last counters and has cpuPercent() compare them with new
 * ones. IdleMeter::step() is called over and over with a time in milliseconds; it samples CPU
 * after a second, traffic and tree changes after ten, and moves the bars after 100 ms.
 */
#include "activity.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace lanhaul::window {

// systemTime ends up as the average per processor while idleTime stays the sum over all of them,
// and cpuPercent() relies on that. A line "cpu 100 0 100 800" with four cpuN lines gives 250 and
// 800.
std::optional<CpuCounters> parseProcStat(std::string_view text) {
  std::optional<CpuCounters> out;
  int processors = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.compare(0, 3, "cpu") != 0) continue;
    if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
      ++processors;
      continue;
    }
    if (line.size() < 4 || line[3] != ' ') continue;
    // user nice system idle iowait irq softirq steal (guest time is inside user).
    double fields[8] = {};
    const char* p = line.c_str() + 3;
    int n = 0;
    for (; n < 8; ++n) {
      char* next = nullptr;
      const double v = std::strtod(p, &next);
      if (next == p) break;
      fields[n] = v;
      p = next;
    }
    // Idle is the fourth field, so a shorter line is useless; later fields that are absent count
    // as 0.
    if (n < 4) return std::nullopt;
    CpuCounters c;
    double total = 0;
    for (double f : fields) total += f;
    c.systemTime = total;  // divided by the processor count below
    c.idleTime = fields[3] + fields[4];
    out = c;
  }
  if (!out || processors <= 0) return std::nullopt;
  out->processors = processors;
  out->systemTime /= processors;
  return out;
}

std::optional<CpuCounters> readProcStat() {
  std::ifstream in("/proc/stat", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseProcStat(text);
}

// With two processors, 100 ticks each and 150 idle in sum, 150 / 100 * 100 / 2 is 75, so the
// result is 25. Equal readings give 0 instead of a division by zero.
int cpuPercent(const CpuCounters& before, const CpuCounters& after) {
  const double system = after.systemTime - before.systemTime;
  const double idle = after.idleTime - before.idleTime;
  if (!(system > 0) || after.processors <= 0) return 0;
  return static_cast<int>(std::trunc(100.0 - (idle / system) * 100.0 / after.processors + 0.5));
}

CpuMeter::CpuMeter(Reader reader, Sleeper sleeper) : reader_(std::move(reader)), sleeper_(std::move(sleeper)) {
  if (!sleeper_) sleeper_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

// A percentage needs two readings, so the first call blocks for a second between them. If a later
// read fails, last_ stays and the next result covers the longer span.
int CpuMeter::cpuUsage() {
  if (first_) {
    first_ = false;
    last_ = reader_();
    if (!last_) return 0;
    sleeper_(std::chrono::milliseconds(1000));
  }
  const std::optional<CpuCounters> now = reader_();
  if (!now) return 0;
  const int result = last_ ? cpuPercent(*last_, *now) : 0;
  last_ = now;
  return result;
}

IdleStep IdleMeter::step(int64_t t) {
  IdleStep s;
  if (!started_) {
    started_ = true;
    last100_ = last1s_ = last10s_ = t;
    // This is the idle share: a usage of 30 gives 0.7.
    cpuNow_ = (100 - in_.cpuUsage()) / 100.0;
    // The first second blends between equal readings, not up from 0.
    cpuBefore_ = cpuNow_;
  }
  if (t - last1s_ > 1000) {
    cpuBefore_ = cpuNow_;
    cpuNow_ = (100 - in_.cpuUsage()) / 100.0;
    last1s_ = t;
    s.second = true;
  }
  if (t - last10s_ > 10000) {
    const double d = in_.drainTrafficMiB();
    // Divides by the time really elapsed, so a late call does not inflate the rate. 30 MiB in 10 s
    // gives 3 * 2 = 6, which is half a bar after the scaling below.
    netRate_ = std::clamp(d / ((t - last10s_) * 0.001) * 2, 0.0, 12.0);
    treeSampled_ = in_.takeTreeChanged();
    last10s_ = t;
    s.tenSeconds = true;
  }
  if (t - last100_ > 100) {
    // The one-second block has already run, so w stays between 0 and 1. At 250 ms it is 0.75: the
    // value glides from the older reading to the newer one.
    const double w = 1 - (t - last1s_) * 0.001;
    const double v = (1 - w) * cpuNow_ + w * cpuBefore_;
    if (!shownYet_) {
      cpuShown_ = v;
      netShown_ = netRate_;
      shownYet_ = true;
    } else {
      cpuShown_ = 0.9 * cpuShown_ + 0.1 * v;
      netShown_ = 0.1 * netRate_ + 0.9 * netShown_;
    }
    s.cpuBar = cpuShown_;
    s.netBar = netShown_ * 0.08333333333333333;
    last100_ = t;
    s.tick = true;
  }
  // Rebuilt once per sample: rebuilding on every call until the next sample
  // would drop the user's selection a thousand times a second.
  if (treeSampled_) {
    s.rebuildTree = true;
    treeSampled_ = false;
  }
  return s;
}

// The monotonic clock does not follow changes of the wall clock; a jump backwards would hold up
// the intervals in step().
int64_t monotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace lanhaul::window
