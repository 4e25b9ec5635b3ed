// --list: the tree below one remote path, through one helper.
#include <cerrno>
#include <cstdio>

#include "batch.h"
#include "smb_url.h"

namespace lanhaul::batch {
namespace {

std::string describe(const SmbUrl& u) {
  return "smb://" + printable(u.host) + "/" + printable(u.share) +
         (u.path.empty() ? "" : "/" + printable(u.path));
}

// Marked folders on standard error; the status says whether all was read.
int reportMarks(const TreeCounts& counts) {
  for (const auto& m : counts.unreadable) say("cannot list " + m);
  for (const auto& m : counts.cut) say("not listed: " + m);
  return counts.unreadable.empty() ? 0 : kFailed;
}

}  // namespace

int runList(const Context& c) {
  if (c.operands.size() != 1) {
    std::fputs(c.usage.c_str(), stderr);
    return kUsage;
  }
  SmbUrl url;
  std::string error;
  if (!parseSmbUrl(c.operands[0], &url, &error)) {
    say(error);
    return kUsage;
  }
  if (url.share.empty()) {
    say("the address names no share: " + printable(c.operands[0]));
    return kUsage;
  }
  HelperClient helper(helperOptions(c));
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
    say("cannot list " + describe(url) + ": " + rc.text());
    return kFailed;
  }
  TreeCounts counts;
  printTree(*tree, "", &counts);
  // Only a bound can mark the listed folder itself (a refusal fails the call).
  if (tree->state != ListState::complete)
    counts.cut.push_back(describe(url) + ": " + listStateText(tree->state));
  std::printf("%15llu  total: %llu files, %llu folders\n", static_cast<unsigned long long>(tree->size()),
              static_cast<unsigned long long>(counts.files), static_cast<unsigned long long>(counts.folders));
  return reportMarks(counts);
}

}  // namespace lanhaul::batch
