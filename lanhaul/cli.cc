#include "cli.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "credentials.h"
#include "discovery.h"
#include "engine.h"
#include "helper_client.h"
#include "message_sink.h"
#include "smb_url.h"
#include "sources.h"
#include "window_main.h"

namespace lanhaul {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr auto kTick = std::chrono::milliseconds(20);

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
  interrupted.store(true);
}

const char kUsageText[] =
    "usage: lanhaul [--auth FILE] [--no-discovery] [HOST[:PORT]...]\n"
    "       lanhaul [--auth FILE] [--no-discovery] --list smb://HOST[:PORT]/SHARE[/PATH]\n"
    "       lanhaul [--auth FILE] [--no-discovery] --get smb://HOST[:PORT]/SHARE/PATH... DIR\n"
    "       lanhaul [--auth FILE] [--no-discovery] --scan [HOST[:PORT]...]\n"
    "  without a mode: the window, browsing the shares of the named hosts and of the network\n"
    "  --list   print the tree below PATH with sizes in bytes\n"
    "  --get    download files and folders into DIR (five at once, continuing partial files)\n"
    "  --scan   find the shares of the named hosts (and of the network unless --no-discovery\n"
    "           or LANHAUL_NO_DISCOVERY=1), list them all, update the share cache\n"
    "  --auth   a login in smbclient's -A format (username = ..., password = ..., domain = ...);\n"
    "           without it every server is asked for guest access\n"
    "  Hosts may also be named in LANHAUL_HOSTS, separated by blanks.\n";

void say(const std::string& text) {
  std::fprintf(stderr, "lanhaul: %s\n", text.c_str());
}

// The helper program sits beside this one.
std::string helperPath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "lanhaul-helper";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "lanhaul-helper";
}

// Control characters of remote names would drive the terminal.
std::string printable(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

void printTree(const DirectoryEntry& dir, const std::string& prefix, uint64_t* files, uint64_t* folders) {
  for (const auto& child : dir.children) {
    const std::string path = prefix + printable(child->name) + (child->isDirectory() ? "/" : "");
    std::printf("%15llu  %s\n", static_cast<unsigned long long>(child->size()), path.c_str());
    if (child->isDirectory()) {
      ++*folders;
      printTree(static_cast<const DirectoryEntry&>(*child), path, files, folders);
    } else {
      ++*files;
    }
  }
}

struct Args {
  enum class Mode { window, list, get, scan } mode = Mode::window;
  std::vector<std::string> operands;
  std::string authFile;
  bool discovery = true;
};

HelperClient::Options helperOptions(const Credentials& credentials) {
  HelperClient::Options o;
  o.helperPath = helperPath();
  o.credentials = credentials;
  o.stopRequested = [] { return interrupted.load(); };
  return o;
}

std::string describe(const SmbUrl& u) {
  return "smb://" + u.host + "/" + u.share + (u.path.empty() ? "" : "/" + u.path);
}

// libsmbclient says EINVAL for a machine name that does not resolve.
std::string failureText(const Error& e) {
  if (e.isRemote(EINVAL)) return "no such machine (the name does not resolve) or an invalid address";
  return e.text();
}

int runList(const Args& args, const Credentials& credentials) {
  if (args.operands.size() != 1) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  SmbUrl url;
  std::string error;
  if (!parseSmbUrl(args.operands[0], &url, &error)) {
    say(error);
    return kUsage;
  }
  if (url.share.empty()) {
    say("the address names no share: " + args.operands[0]);
    return kUsage;
  }
  HelperClient helper(helperOptions(credentials));
  const std::string remote = shareUrl(url.host, url.share, url.path);
  std::unique_ptr<DirectoryEntry> tree;
  Error rc = helper.list(remote, 0, &tree);
  if (rc.isRemote(ENOTDIR)) {
    RemoteInfo info;
    rc = helper.stat(remote, &info);
    if (!rc) {
      std::printf("%15llu  %s\n", static_cast<unsigned long long>(info.size),
                  printable(lastComponent(url.path)).c_str());
      return 0;
    }
  }
  if (rc) {
    say("cannot list " + describe(url) + ": " + failureText(rc));
    return kFailed;
  }
  uint64_t files = 0, folders = 0;
  printTree(*tree, "", &files, &folders);
  std::printf("%15llu  total: %llu files, %llu folders\n", static_cast<unsigned long long>(tree->size()),
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(folders));
  return 0;
}

EngineOptions engineOptions(const Credentials& credentials) {
  EngineOptions o;
  o.helperPath = helperPath();
  o.credentials = credentials;
  // A batch run has nothing else to do: idle workers look for work at once.
  o.scanIdle = std::chrono::milliseconds(10);
  o.downloadIdle = std::chrono::milliseconds(10);
  return o;
}

int runGet(const Args& args, const Credentials& credentials) {
  if (args.operands.size() < 2) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  std::string dir = args.operands.back();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::vector<SmbUrl> urls;
  for (std::size_t i = 0; i + 1 < args.operands.size(); ++i) {
    SmbUrl url;
    std::string error;
    if (!parseSmbUrl(args.operands[i], &url, &error)) {
      say(error);
      return kUsage;
    }
    if (url.share.empty()) {
      say("the address names no share: " + args.operands[i]);
      return kUsage;
    }
    urls.push_back(url);
  }
  // Every address is checked first, so that a refused login or an
  // unreachable host is told plainly before anything is written.
  std::vector<bool> isFolder;
  {
    HelperClient helper(helperOptions(credentials));
    for (const auto& url : urls) {
      RemoteInfo info;
      const Error rc = helper.stat(shareUrl(url.host, url.share, url.path), &info);
      if (rc) {
        say("cannot reach " + describe(url) + ": " + failureText(rc));
        return kFailed;
      }
      isFolder.push_back(info.isFolder);
    }
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    say("cannot create " + dir + ": " + std::strerror(errno));
    return kFailed;
  }

  EngineOptions options = engineOptions(credentials);
  options.scan = false;
  options.cachePath.clear();
  Engine engine(options);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const SmbUrl& url = urls[i];
    ShareRecord& share = engine.addShare(url.host, url.share);
    DownloadJob job;
    const std::string slash = isFolder[i] ? "/" : "";
    // A whole share (an empty path) goes into DIR/SHARE.
    job.remotePath = url.path.empty() ? "" : url.path + slash;
    job.localPath = dir + "/" + (url.path.empty() ? url.share : lastComponent(url.path)) + slash;
    pushJob(share, std::move(job), false);
  }

  const bool progress = ::isatty(STDERR_FILENO);
  const auto t0 = std::chrono::steady_clock::now();
  double mib = 0;
  auto lastShown = t0;
  while (!interrupted.load()) {
    engine.schedulerTick();
    const double d = engine.takeTraffic();
    engine.addTraffic(-d * 1048576.0);
    mib += d;
    const auto now = std::chrono::steady_clock::now();
    if (progress && now - lastShown > std::chrono::milliseconds(500)) {
      const double s = std::chrono::duration<double>(now - t0).count();
      std::fprintf(stderr, "\r%llu files, %.1f MiB, %.1f MiB/s   ",
                   static_cast<unsigned long long>(engine.filesCopied()), mib, s > 0 ? mib / s : 0.0);
      lastShown = now;
    }
    if (engine.downloadsIdle()) break;
    std::this_thread::sleep_for(kTick);
  }
  engine.shutdown();
  const double d = engine.takeTraffic();
  mib += d;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (progress) {
    std::fprintf(stderr, "\r%llu files, %.1f MiB in %.1f s, %.1f MiB/s   \n",
                 static_cast<unsigned long long>(engine.filesCopied()), mib, s, s > 0 ? mib / s : 0.0);
  }
  int status = 0;
  for (const auto& p : engine.takeProblems()) {
    say(p);
    status = kFailed;
  }
  if (interrupted.load()) {
    say("interrupted; partial files stay and are continued by the next --get");
    return 130;
  }
  return status;
}

int runScan(const Args& args, const Credentials& credentials, std::vector<std::string> hosts) {
  for (const auto& operand : args.operands) {
    std::string host, error;
    if (!parseHostSpec(operand, &host, &error)) {
      say(error);
      return kUsage;
    }
    hosts.push_back(host);
  }
  EngineOptions options = engineOptions(credentials);
  options.namedHosts = hosts;
  if (args.discovery) options.sources = discoverySources();
  // A batch scan walks at once, cache or not.
  options.cacheWait = std::chrono::milliseconds(0);
  Engine engine(options);
  const auto t0 = std::chrono::steady_clock::now();
  while (!interrupted.load()) {
    engine.schedulerTick();
    bool allScanned = true;
    for (const auto& rec : engine.shareList()) allScanned = allScanned && rec->tree;
    // One whole walk, merged by a later tick, and every share listed.
    if (engine.walksDone() > 0 && allScanned) {
      engine.schedulerTick();
      bool still = true;
      for (const auto& rec : engine.shareList()) still = still && rec->tree;
      if (still) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  engine.shutdown();
  uint64_t total = 0;
  for (const auto& rec : engine.shareList()) {
    if (!rec->tree) continue;
    uint64_t files = 0, folders = 0;
    std::function<void(const DirectoryEntry&)> count = [&](const DirectoryEntry& d) {
      for (const auto& c : d.children) {
        if (c->isDirectory()) {
          ++folders;
          count(static_cast<const DirectoryEntry&>(*c));
        } else {
          ++files;
        }
      }
    };
    count(*rec->tree);
    total += files + folders;
    std::printf("%15llu  %s/%s  (%llu files, %llu folders)\n",
                static_cast<unsigned long long>(rec->tree->size()), printable(rec->host).c_str(),
                printable(rec->shareName).c_str(), static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(folders));
  }
  std::fprintf(stderr, "lanhaul: %zu shares, %llu entries in %.2f s\n", engine.shareList().size(),
               static_cast<unsigned long long>(total), s);
  if (interrupted.load()) return 130;
  // The walk skips a machine it cannot list; a batch run says so.
  int status = 0;
  for (const auto& host : hosts) {
    bool any = false;
    for (const auto& rec : engine.shareList()) any = any || rec->host == host;
    if (!any) {
      say("no shares found on " + host + " (unreachable, refused, or nothing shared)");
      status = kFailed;
    }
  }
  return status;
}

}  // namespace

int lanhaulMain(int argc, char** argv) {
  Args args;
  args.discovery = discovery::discoveryEnabled(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      args.mode = Args::Mode::list;
    } else if (a == "--get") {
      args.mode = Args::Mode::get;
    } else if (a == "--scan") {
      args.mode = Args::Mode::scan;
    } else if (a == "--no-discovery") {
      args.discovery = false;
    } else if (a == "--auth") {
      if (i + 1 >= argc) {
        std::fputs(kUsageText, stderr);
        return kUsage;
      }
      args.authFile = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      say("unknown option " + a);
      std::fputs(kUsageText, stderr);
      return kUsage;
    } else {
      args.operands.push_back(a);
    }
  }
  Credentials credentials;
  if (!args.authFile.empty()) {
    std::string error;
    if (!readAuthFile(args.authFile, &credentials, &error)) {
      say(error);
      return kUsage;
    }
  }
  std::vector<std::string> envHosts;
  if (const char* v = std::getenv("LANHAUL_HOSTS")) {
    std::string all = v, error, host;
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = std::min(all.find(' ', start), all.size());
      if (end > start) {
        if (!parseHostSpec(all.substr(start, end - start), &host, &error)) {
          say("LANHAUL_HOSTS: " + error);
          return kUsage;
        }
        envHosts.push_back(host);
      }
      start = end + 1;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A file over the size limit (ulimit -f) must fail its write with EFBIG,
  // which is reported, instead of killing the program.
  ::signal(SIGXFSZ, SIG_IGN);
  // Libraries log into the message sink; nothing prints unless SUITE_LOG asks.
  switch (args.mode) {
    case Args::Mode::list:
      return runList(args, credentials);
    case Args::Mode::get:
      return runGet(args, credentials);
    case Args::Mode::scan:
      return runScan(args, credentials, envHosts);
    case Args::Mode::window:
      break;
  }
  // The window: hosts from the arguments and LANHAUL_HOSTS, the network
  // through discovery unless it is switched off.
  EngineOptions options;
  options.helperPath = helperPath();
  options.credentials = credentials;
  options.namedHosts = envHosts;
  for (const auto& operand : args.operands) {
    std::string host, error;
    if (!parseHostSpec(operand, &host, &error)) {
      say(error);
      return kUsage;
    }
    options.namedHosts.push_back(host);
  }
  if (args.discovery) options.sources = discoverySources();
  return window::runWindowProgram(std::move(options));
}

}  // namespace lanhaul
