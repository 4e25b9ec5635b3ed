// Test support: the fixture of the discovery tests that run in a namespace
// lab (one lab per test binary, made before its first test and torn down
// after its last), and helpers to compare what a round found.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "discovery.h"
#include "netns_lab.h"

namespace lanhaul::testing {

namespace d = lanhaul::discovery;
using namespace std::chrono_literals;

constexpr int kHosts = 3;

inline double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline std::vector<std::string> summary(std::vector<d::FoundHost> hosts) {
  std::vector<std::string> out;
  for (const d::FoundHost& h : hosts) {
    out.push_back(h.name + "@" + h.address + ":" + std::to_string(h.port) + " " + h.source + " " +
                  h.workgroup + " " + h.instance);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> expected(std::string_view source, bool upperName, std::string_view workgroup,
                                         bool instance) {
  std::vector<std::string> out;
  for (int i = 1; i <= kHosts; ++i) {
    const std::string name = (upperName ? "HOST" : "host") + std::to_string(i);
    out.push_back(name + "@" + NetnsLab::hostAddress(i) + ":445 " + std::string(source) + " " +
                  std::string(workgroup) + " " + (instance ? "host" + std::to_string(i) : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Sets an environment variable for one scope (the tests are single-threaded
// while it is changed).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class DiscoveryLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lab_ = NetnsLab::make(kHosts, why_).release(); }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }
  void SetUp() override {
    if (!lab_) {
      if (labRequired()) FAIL() << "CI=true and no namespace lab: " << why_;
      GTEST_SKIP() << "no namespace lab, discovery tests skipped: " << why_;
    }
    static bool reported = false;
    if (!reported) {
      reported = true;
      std::printf("namespace lab %s: %d hosts up in %.2f s\n", lab_->run().c_str(), kHosts,
                  lab_->setupSeconds());
      RecordProperty("lab_setup_ms", static_cast<int>(lab_->setupSeconds() * 1000));
    }
    // No round may reach the machine's own system bus (and through it an
    // avahi daemon on the real network): D-Bus goes to the lab's bus or to
    // none. libdbus reads the address once per process, so a binary tests
    // either the avahi path (busIsLabs) or the paths without a daemon.
    bus_ = std::make_unique<ScopedEnv>(
        "DBUS_SYSTEM_BUS_ADDRESS",
        busIsLabs() ? lab_->dbusAddress() : "unix:path=" + lab_->dir() + "/no-bus");
  }
  void TearDown() override { bus_.reset(); }

  virtual bool busIsLabs() const { return false; }

  static d::DiscoveryOptions quick() {
    d::DiscoveryOptions o;
    o.timeout = 4s;
    o.answerWait = 600ms;
    return o;
  }

  static NetnsLab* lab_;
  static std::string why_;
  std::unique_ptr<ScopedEnv> bus_;
};

inline NetnsLab* DiscoveryLab::lab_ = nullptr;
inline std::string DiscoveryLab::why_;

}  // namespace lanhaul::testing
