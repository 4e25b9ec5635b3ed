// Test support: a private network of namespaces (tools/netns-lab.sh) for the
// discovery tests, and a way to run test code inside one of its nodes.
//
// A lab belongs to the test binary that made it: a run id of its own, torn
// down when the object dies (and by the script's watcher if the process
// dies first). Discovery code of a test runs only through runIn(), on a
// thread that has entered a lab node's network namespace; that thread never
// sends a packet from the machine's own namespace.
//
// Thread safety: make() and the destructor on one thread; runIn() from any.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lanhaul::testing {

class NetnsLab {
 public:
  static constexpr std::string_view kNet = "10.213.7";

  // Makes a lab with `hosts` test hosts (see tools/netns-lab.sh). On failure
  // returns nullptr and says why in `why`.
  static std::unique_ptr<NetnsLab> make(int hosts, std::string& why);
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  const std::string& run() const { return run_; }
  const std::string& dir() const { return dir_; }
  int hosts() const { return hosts_; }
  // The system bus of node "a" (reachable only from inside it).
  std::string dbusAddress() const { return "unix:abstract=lanhaul-" + run_; }
  static std::string hostAddress(int i) { return std::string(kNet) + "." + std::to_string(10 + i); }
  double setupSeconds() const { return setupSeconds_; }

  // Runs `fn` on a new thread inside node `node` ("c", "a", "x", "h1", ...)
  // and waits for it. False, without running `fn`, when the namespace could
  // not be entered.
  bool runIn(std::string_view node, const std::function<void()>& fn) const;

  // Runs a shell command inside node `node` (through ip netns exec); returns
  // its exit status and standard output.
  int shellIn(std::string_view node, const std::string& command, std::string& output) const;

 private:
  NetnsLab() = default;
  std::string script_, run_, dir_;
  int hosts_ = 0;
  double setupSeconds_ = 0;
};

// Whether a lab that cannot be made must fail the test (CI=true) rather than skip it.
bool labRequired();

}  // namespace lanhaul::testing
