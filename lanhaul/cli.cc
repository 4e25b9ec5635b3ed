/*
 * Turns the command line and the environment into either one batch run or the window. lanhaulMain
 * walks argv once into an Args, then reads the login file and LANHAUL_HOSTS, so a bad option,
 * login file or environment host ends the program with kUsage before any mode starts. A batch mode
 * gets its input in one batch::Context and its result becomes the exit status; otherwise much the
 * same pieces go into EngineOptions for the window.
 */
#include "cli.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch.h"
#include "credentials.h"
#include "discovery.h"
#include "engine.h"
#include "program_info.h"
#include "smb_url.h"
#include "sources.h"
#include "window_main.h"

namespace lanhaul {
namespace {

using batch::kUsage;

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

// The helper program sits beside this one in the build, in the helper
// folder of an installed tree; when neither is there, the first place names
// it in the message.
std::string helperPath() {
  const std::vector<std::string> places =
      platform::program::helperCandidates(platform::program::programDirectory(), "lanhaul-helper");
  // X_OK asks whether this user may execute the file, so a copy without that permission is passed
  // over and the next place is tried.
  for (const std::string& p : places)
    if (::access(p.c_str(), X_OK) == 0) return p;
  return places.empty() ? "lanhaul-helper" : places.front();
}

struct Args {
  // The mode flags all write this one field, so the last one given wins: "--list --scan" runs a
  // scan.
  enum class Mode { window, list, get, scan } mode = Mode::window;
  std::vector<std::string> operands;
  std::string authFile;
  bool discovery = true;
};

}  // namespace

const char* usageText() {
  return kUsageText;
}

int lanhaulMain(int argc, char** argv) {
  Args args;
  // This already covers both the environment and a --no-discovery anywhere in argv. The loop below
  // must still accept the flag, or it would be rejected as an unknown option.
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
      // Advancing i here consumes the file name, so even a name that begins with a dash is taken
      // as the file and not as an option.
      args.authFile = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      batch::say("unknown option " + a);
      std::fputs(kUsageText, stderr);
      return kUsage;
    } else {
      // A lone "-" also lands here, since the option test needs more than one character. Operands
      // stay unchecked for now because their form depends on the mode, which a later flag may
      // still change.
      args.operands.push_back(a);
    }
  }
  Credentials credentials;
  if (!args.authFile.empty()) {
    std::string error;
    if (!readAuthFile(args.authFile, &credentials, &error)) {
      batch::say(error);
      return kUsage;
    }
  }
  std::vector<std::string> envHosts;
  if (const char* v = std::getenv("LANHAUL_HOSTS")) {
    std::string all = v, error, host;
    std::size_t start = 0;
    while (start < all.size()) {
      // With no further blank, find gives npos and min turns it into the end of the text. For "a
      // b" the ranges are 0-1, 2-2 and 3-4; the empty middle one is skipped, so repeated blanks do
      // no harm.
      const std::size_t end = std::min(all.find(' ', start), all.size());
      if (end > start) {
        if (!parseHostSpec(all.substr(start, end - start), &host, &error)) {
          batch::say("LANHAUL_HOSTS: " + error);
          return kUsage;
        }
        envHosts.push_back(host);
      }
      start = end + 1;
    }
  }
  batch::installStopSignals();
  // Libraries log into the message sink; nothing prints unless SUITE_LOG asks.
  if (args.mode != Args::Mode::window) {
    batch::Context c;
    c.operands = args.operands;
    c.credentials = credentials;
    c.helperPath = helperPath();
    c.usage = kUsageText;
    c.discovery = args.discovery;
    c.hosts = envHosts;
    switch (args.mode) {
      case Args::Mode::list:
        return batch::runList(c);
      case Args::Mode::get:
        return batch::runGet(c);
      case Args::Mode::scan:
        return batch::runScan(c);
      case Args::Mode::window:
        break;
    }
  }
  // The window: hosts from the arguments and LANHAUL_HOSTS, the network
  // through discovery unless it is switched off.
  EngineOptions options;
  options.helperPath = helperPath();
  options.credentials = credentials;
  // Hosts from the environment come first, then the operands in the order given.
  options.namedHosts = envHosts;
  for (const auto& operand : args.operands) {
    std::string host, error;
    if (!parseHostSpec(operand, &host, &error)) {
      batch::say(error);
      return kUsage;
    }
    options.namedHosts.push_back(host);
  }
  if (args.discovery) options.sources = discoverySources();
  return window::runWindowProgram(std::move(options));
}

}  // namespace lanhaul
