// --scan: one whole walk of the named hosts (and the network), every share
// listed, the share cache written.
#include <chrono>
#include <cstdio>
#include <thread>

#include "batch.h"
#include "smb_url.h"
#include "sources.h"

namespace lanhaul::batch {
namespace {

// One whole walk, merged by a later tick, and every share listed.
bool walkedAndListed(Engine& engine) {
  const auto allListed = [&engine] {
    for (const auto& rec : engine.shareList()) {
      if (!rec->tree) return false;
    }
    return true;
  };
  if (engine.walksDone() == 0 || !allListed()) return false;
  engine.schedulerTick();
  return allListed();
}

// A line per share: "SIZE  HOST/SHARE  (N files, M folders)", or the mark
// of a share that could not be listed instead of the counts. Returns the
// entries counted. A share that could not be listed goes to `failed`,
// marked folders inside shares to `marks`.
uint64_t printShares(const Engine& engine, std::vector<std::string>* failed,
                     std::vector<std::string>* marks) {
  uint64_t total = 0;
  for (const auto& rec : engine.shareList()) {
    if (!rec->tree) continue;
    const std::string name = printable(rec->host) + "/" + printable(rec->shareName);
    const DirectoryEntry& tree = *rec->tree;
    const std::string mark = listStateText(tree.state);
    if (isUnreadable(tree.state)) {
      std::printf("%15llu  %s  (%s)\n", 0ULL, name.c_str(), mark.c_str());
      failed->push_back(name + ": " + mark);
      continue;
    }
    TreeCounts counts;
    countTree(tree, name + "/", &counts);
    total += counts.files + counts.folders;
    std::printf("%15llu  %s  (%llu files, %llu folders)%s\n", static_cast<unsigned long long>(tree.size()),
                name.c_str(), static_cast<unsigned long long>(counts.files),
                static_cast<unsigned long long>(counts.folders),
                mark.empty() ? "" : ("  (" + mark + ")").c_str());
    if (!mark.empty()) marks->push_back("not listed: " + name + ": " + mark);
    for (const auto& m : counts.unreadable) marks->push_back("cannot list " + m);
    for (const auto& m : counts.cut) marks->push_back("not listed: " + m);
  }
  return total;
}

}  // namespace

int runScan(const Context& c) {
  std::vector<std::string> hosts = c.hosts;
  for (const auto& operand : c.operands) {
    std::string host, error;
    if (!parseHostSpec(operand, &host, &error)) {
      say(error);
      return kUsage;
    }
    hosts.push_back(host);
  }
  EngineOptions options = engineOptions(c);
  options.namedHosts = hosts;
  if (c.discovery) options.sources = discoverySources();
  // A batch scan walks at once, cache or not.
  options.cacheWait = std::chrono::milliseconds(0);
  Engine engine(options);
  const auto t0 = std::chrono::steady_clock::now();
  while (!stopRequested()) {
    engine.schedulerTick();
    if (walkedAndListed(engine)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  engine.shutdown();
  std::vector<std::string> failed, marks;
  const uint64_t total = printShares(engine, &failed, &marks);
  std::fprintf(stderr, "lanhaul: %zu shares, %llu entries in %.2f s\n", engine.shareList().size(),
               static_cast<unsigned long long>(total), s);
  if (stopRequested()) return kInterrupted;
  // Folders inside a share that could not be read are told, but the scan
  // did its job; a share that could not be listed at all fails it.
  for (const auto& m : marks) say(m);
  int status = 0;
  for (const auto& m : failed) {
    say("cannot list " + m);
    status = kFailed;
  }
  // The walk skips a machine it cannot list; a batch run says so.
  for (const auto& host : hosts) {
    bool any = false;
    for (const auto& rec : engine.shareList()) any = any || rec->host == host;
    if (!any) {
      const Error why = engine.hostFailure(host);
      say("no shares found on " + host + (why ? ": " + why.text() : " (nothing shared)"));
      status = kFailed;
    }
  }
  return status;
}

}  // namespace lanhaul::batch
