// The idle step's periods and bar arithmetic, and the processor reading, on
// recorded values with a driven clock.
#include "activity.h"

#include <gtest/gtest.h>

#include <deque>

namespace lanhaul::window {
namespace {

TEST(CpuUsageTest, ParsesTheAggregateLineAndCountsProcessors) {
  const auto c = parseProcStat(
      "cpu  100 20 30 800 50 0 0 0 7 0\n"
      "cpu0 50 10 15 400 25 0 0 0 0 0\n"
      "cpu1 50 10 15 400 25 0 0 0 0 0\n"
      "intr 12345\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->processors, 2);
  EXPECT_DOUBLE_EQ(c->systemTime, 500);  // 1000 ticks over two processors
  EXPECT_DOUBLE_EQ(c->idleTime, 850);    // idle and iowait
  EXPECT_FALSE(parseProcStat(""));
  EXPECT_FALSE(parseProcStat("cpu  1 2 3 4\n"));  // no processor lines
  EXPECT_FALSE(parseProcStat("cpu0 1 2 3 4\n"));  // no aggregate line
}

TEST(CpuUsageTest, ReadsThisMachinesCounters) {
  const auto a = readProcStat();
  ASSERT_TRUE(a);
  EXPECT_GE(a->processors, 1);
  EXPECT_GT(a->systemTime, 0);
  EXPECT_LE(a->idleTime, a->systemTime * a->processors);
}

TEST(CpuUsageTest, RoundsAsTruncOfPlusAHalf) {
  const struct {
    int processors;
    double system, idle;  // differences between the readings
    int percent;
  } cases[] = {
      {1, 100, 100, 0},    {1, 100, 0, 100},  {1, 100, 25, 75},
      {2, 100, 100, 50},   // idle is summed over both processors
      {2, 100, 199, 1},    // 0.5 rounds up
      {1, 1000, 995, 1},   // 0.5 again
      {1, 1000, 996, 0},   // 0.4
      {4, 100, 398, 1},    {4, 100, 399, 0},
      {1, 0, 0, 0},        // no time passed: no reading
      {1, -5, 0, 0},
  };
  for (const auto& c : cases) {
    const CpuCounters before{c.processors, 1000, 5000};
    const CpuCounters after{c.processors, 1000 + c.system, 5000 + c.idle};
    EXPECT_EQ(cpuPercent(before, after), c.percent) << c.processors << " " << c.system << " " << c.idle;
  }
}

TEST(CpuUsageTest, FirstCallWaitsASecondThenEachCallUsesTheLastReading) {
  std::deque<CpuCounters> readings = {{1, 0, 0}, {1, 100, 50}, {1, 300, 100}};
  std::vector<int> slept;
  CpuMeter meter(
      [&]() -> std::optional<CpuCounters> {
        CpuCounters c = readings.front();
        readings.pop_front();
        return c;
      },
      [&](std::chrono::milliseconds d) { slept.push_back(static_cast<int>(d.count())); });
  EXPECT_EQ(meter.cpuUsage(), 50);
  EXPECT_EQ(slept, std::vector<int>({1000}));
  EXPECT_EQ(meter.cpuUsage(), 75);  // 50 idle in 200
  EXPECT_EQ(slept.size(), 1u);
}

TEST(CpuUsageTest, WithoutCountersTheResultIsZeroAndTheBarStaysFull) {
  int sleeps = 0;
  CpuMeter meter([] { return std::nullopt; }, [&](std::chrono::milliseconds) { ++sleeps; });
  EXPECT_EQ(meter.cpuUsage(), 0);
  EXPECT_EQ(meter.cpuUsage(), 0);
  EXPECT_EQ(sleeps, 0);
  IdleMeter idle({[&] { return meter.cpuUsage(); }, [] { return 0.0; }, [] { return false; }});
  for (int64_t t = 0; t <= 5000; t += 50) {
    const IdleStep s = idle.step(t);
    if (s.tick) {
      EXPECT_DOUBLE_EQ(s.cpuBar, 1.0) << t;
    }
  }
}

struct Recorded {
  std::deque<int> cpu;
  std::deque<double> traffic;
  bool treeChanged = false;
  int cpuCalls = 0, drains = 0;
  IdleMeter meter() {
    return IdleMeter({[this] {
                        ++cpuCalls;
                        const int v = cpu.empty() ? 0 : cpu.front();
                        if (!cpu.empty()) cpu.pop_front();
                        return v;
                      },
                      [this] {
                        ++drains;
                        const double v = traffic.empty() ? 0 : traffic.front();
                        if (!traffic.empty()) traffic.pop_front();
                        return v;
                      },
                      [this] { return std::exchange(treeChanged, false); }});
  }
};

TEST(IdleMeterTest, PeriodsFireStrictlyAfterTheirLength) {
  Recorded r;
  IdleMeter m = r.meter();
  const struct {
    int64_t t;
    bool tick, second, ten;
  } steps[] = {
      {1000, false, false, false},  // first call: marks set, one reading
      {1100, false, false, false},  // exactly 100 ms: not yet
      {1101, true, false, false},  {1150, false, false, false}, {1202, true, false, false},
      {2000, true, false, false},   // 1000 ms after the mark: not yet a second
      {2001, false, true, false},   // 2001 - 2000 = 1 ms since the last tick
      {11000, true, true, false},   // exactly 10 s: not yet
      {11001, false, false, true},
  };
  for (const auto& s : steps) {
    const IdleStep got = m.step(s.t);
    EXPECT_EQ(got.tick, s.tick) << s.t;
    EXPECT_EQ(got.second, s.second) << s.t;
    EXPECT_EQ(got.tenSeconds, s.ten) << s.t;
  }
  EXPECT_EQ(r.cpuCalls, 3);  // the first call and two seconds
  EXPECT_EQ(r.drains, 1);
}

TEST(IdleMeterTest, CpuBarBlendsFromThePreviousToTheLatestReading) {
  Recorded r;
  r.cpu = {20, 60};  // idle shares 0.8, then 0.4
  IdleMeter m = r.meter();
  m.step(0);
  EXPECT_DOUBLE_EQ(m.cpuNow(), 0.8);
  IdleStep s = m.step(1001);  // second reading; the tick blends at w = 1
  EXPECT_TRUE(s.second);
  EXPECT_TRUE(s.tick);
  EXPECT_DOUBLE_EQ(m.cpuBefore(), 0.8);
  EXPECT_DOUBLE_EQ(m.cpuNow(), 0.4);
  EXPECT_DOUBLE_EQ(s.cpuBar, 0.8);  // first tick: shown = v
  s = m.step(1502);                 // w = 1 - 0.501
  const double v = 0.501 * 0.4 + 0.499 * 0.8;
  EXPECT_NEAR(s.cpuBar, 0.9 * 0.8 + 0.1 * v, 1e-12);
}

TEST(IdleMeterTest, NetRateIsTwiceTheMiBPerSecondClampedAndDecays) {
  const struct {
    double mib;  // traffic drained after 10.001 s
    double rate;
  } cases[] = {{0, 0}, {10.001, 2}, {30.003, 6}, {60.006, 12}, {1000, 12}};
  for (const auto& c : cases) {
    Recorded r;
    r.traffic = {c.mib};
    IdleMeter m = r.meter();
    m.step(0);
    const IdleStep s = m.step(10001);
    EXPECT_TRUE(s.tenSeconds);
    EXPECT_NEAR(m.netRate(), c.rate, 1e-9) << c.mib;
    EXPECT_NEAR(s.netBar, c.rate / 12, 1e-9) << c.mib;  // first tick: shown = rate
  }
  // No transfer for the next ten seconds: the bar loses a tenth of the
  // distance to empty with every 100 ms step.
  Recorded r;
  r.traffic = {60.006, 0};
  IdleMeter m = r.meter();
  m.step(0);
  m.step(10001);
  m.step(20002);
  double shown = 12 * 0.9;
  EXPECT_NEAR(m.netShown(), shown, 1e-9);
  for (int64_t t = 20103; t < 21000; t += 101) {
    m.step(t);
    shown *= 0.9;
    EXPECT_NEAR(m.netShown(), shown, 1e-9) << t;
  }
}

TEST(IdleMeterTest, TreeFlagIsSampledEveryTenSecondsAndRebuildsOnce) {
  Recorded r;
  IdleMeter m = r.meter();
  m.step(0);
  r.treeChanged = true;  // a scan finishes just after the start
  int rebuilds = 0;
  for (int64_t t = 1; t <= 10001; ++t) rebuilds += m.step(t).rebuildTree;
  EXPECT_EQ(rebuilds, 1);  // at 10001, not before
  EXPECT_FALSE(r.treeChanged);
  for (int64_t t = 10002; t <= 20002; ++t) rebuilds += m.step(t).rebuildTree;
  EXPECT_EQ(rebuilds, 1);
}

}  // namespace
}  // namespace lanhaul::window
