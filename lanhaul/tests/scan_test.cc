// The scan against a real smbd: the walk over named hosts, the trees, the
// share cache, and a helper that dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cache.h"
#include "engine.h"
#include "helper_client.h"
#include "message_sink.h"
#include "smb_url.h"
#include "test_server.h"

namespace lanhaul {
namespace {

using namespace std::chrono_literals;
using testing::server;

EngineOptions scanOptions(const std::string& cache) {
  EngineOptions o;
  o.helperPath = testing::helperPath();
  o.namedHosts = {server().host()};
  o.cachePath = cache;
  o.cacheWait = 0ms;
  o.walkRest = 10ms;
  o.scanIdle = 10ms;
  o.downloadIdle = 10ms;
  o.downloadWorkers = 1;
  return o;
}

// Ticks like the window until `done` or 30 s.
bool tickUntil(Engine& engine, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    engine.schedulerTick();
    engine.tryScanStatus(&text);
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

const ShareRecord* find(const Engine& engine, const std::string& share) {
  for (const auto& r : engine.shareList()) {
    if (r->shareName == share) return r.get();
  }
  return nullptr;
}

const Entry* child(const DirectoryEntry& dir, const std::string& name) {
  for (const auto& c : dir.children) {
    if (c->name == name) return c.get();
  }
  return nullptr;
}

bool allScanned(const Engine& engine) {
  if (engine.shareList().empty()) return false;
  for (const auto& r : engine.shareList()) {
    if (!r->tree) return false;
  }
  return true;
}

TEST(ScanTest, WalksNamedHostAndBuildsEveryShareTree) {
  const std::string cache = testing::scratchDir() + "/.orv_pc_cache";
  Engine engine(scanOptions(cache));
  ASSERT_TRUE(tickUntil(engine, [&] { return engine.walksDone() >= 2 && allScanned(engine); }));
  // Two walks reported every share twice; the merge kept one record each.
  // Hidden shares and IPC$ are not reported.
  std::vector<std::string> names;
  for (const auto& r : engine.shareList()) names.push_back(r->host + "/" + r->shareName);
  std::sort(names.begin(), names.end());
  const std::string h = server().host();
  EXPECT_EQ(names, (std::vector<std::string>{h + "/dl", h + "/pub", h + "/sec"}));
  EXPECT_TRUE(engine.takeTreeChanged());
  EXPECT_NE(engine.getScanStatus().find("Named hosts\nsmb://" + h + "/\n"), std::string::npos)
      << engine.getScanStatus();

  const DirectoryEntry& pub = *find(engine, "pub")->tree;
  EXPECT_EQ(pub.name, "root");
  const Entry* big = child(pub, "big.bin");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), uint64_t{5} << 30);
  const Entry* many = child(pub, "many");
  ASSERT_TRUE(many && many->isDirectory());
  EXPECT_EQ(static_cast<const DirectoryEntry*>(many)->children.size(), 300u);
  EXPECT_EQ(many->size(), 299u * 300u / 2u);
  // Nested folders: the sizes of everything below sum up.
  const Entry* deep = child(pub, "deep");
  ASSERT_TRUE(deep && deep->isDirectory());
  EXPECT_EQ(deep->size(), 4u);
  const auto* a = static_cast<const DirectoryEntry*>(child(*static_cast<const DirectoryEntry*>(deep), "a"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(child(*a, "b")->isDirectory());
  // An unlistable folder is an empty directory, marked.
  const Entry* noread = child(pub, "noread");
  ASSERT_TRUE(noread && noread->isDirectory());
  EXPECT_TRUE(static_cast<const DirectoryEntry*>(noread)->children.empty());
  EXPECT_EQ(static_cast<const DirectoryEntry*>(noread)->state, ListState::accessDenied);
  EXPECT_EQ(pub.state, ListState::complete);
  EXPECT_TRUE(child(pub, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"));
  // Samba does not serve a name that is not valid in its unix charset
  // (UTF-8): the Shift-JIS-looking file is left out, the rest still lists.
  EXPECT_FALSE(child(pub, "\x93\xfa\x96\x7b.txt"));
  EXPECT_EQ(pub.size(), (uint64_t{5} << 30) + 6 + 7 + 4 + 8 + 4 + 299u * 300u / 2u);
  // Guests cannot list the login share: it is an empty tree, marked.
  EXPECT_TRUE(find(engine, "sec")->tree->children.empty());
  EXPECT_EQ(find(engine, "sec")->tree->state, ListState::loginNeeded);

  // Links back to their own folder end in a mark, not in 2^40 entries.
  ShareRecord& odd = engine.addShare(h, "odd$");
  ASSERT_TRUE(tickUntil(engine, [&] { return odd.tree != nullptr; }));
  const auto* loop = static_cast<const DirectoryEntry*>(child(*odd.tree, "loop"));
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->state, ListState::complete);
  for (const char* link : {"a", "b"}) {
    const auto* back = static_cast<const DirectoryEntry*>(child(*loop, link));
    ASSERT_TRUE(back && back->isDirectory()) << link;
    EXPECT_EQ(back->state, ListState::loop) << link;
    EXPECT_EQ(back->fileId, loop->fileId) << link;
    EXPECT_TRUE(back->children.empty()) << link;
  }

  engine.shutdown();
  // The cache holds the shares in list order, byte for byte.
  std::vector<CachedShare> expected;
  for (const auto& r : engine.shareList()) expected.push_back({r->shareName, r->host});
  EXPECT_EQ(testing::readFile(cache), formatCache(expected));
}

TEST(ScanTest, LoadedCacheWaitsBeforeWalkingButItsSharesAreScanned) {
  const std::string cache = testing::scratchDir() + "/.orv_pc_cache";
  ASSERT_EQ(saveCache(cache, {{"pub", server().host()}, {"gone", "192.0.2.1"}}), 0);
  EngineOptions o = scanOptions(cache);
  o.cacheWait = 1h;
  o.timeoutMs = 2000;
  Engine engine(o);
  engine.schedulerTick();
  ASSERT_EQ(engine.shareList().size(), 2u);  // merged in the first tick
  ASSERT_TRUE(tickUntil(engine, [&] { return find(engine, "pub")->tree != nullptr; }));
  EXPECT_TRUE(child(*find(engine, "pub")->tree, "big.bin"));
  EXPECT_EQ(engine.walksDone(), 0u);
  engine.shutdown();
  // What was loaded is written back, unreachable or not.
  EXPECT_EQ(loadCache(cache), (std::vector<CachedShare>{{"pub", server().host()}, {"gone", "192.0.2.1"}}));
}

TEST(ScanTest, CacheWithOnlyTheTerminatorDoesNotDelayTheWalk) {
  const std::string cache = testing::scratchDir() + "/.orv_pc_cache";
  ASSERT_EQ(saveCache(cache, {}), 0);
  EngineOptions o = scanOptions(cache);
  o.cacheWait = 1h;
  Engine engine(o);
  ASSERT_TRUE(tickUntil(engine, [&] { return engine.walksDone() >= 1; }));
}

// The bounds that end any tree: 64 levels (a chain of 70 folders) and a
// share's entry limit (lowered here from a million).
TEST(ScanTest, TreesAreCutAtTheirBoundsWithAMark) {
  HelperClient::Options o;
  o.helperPath = testing::helperPath();
  HelperClient helper(o);
  std::unique_ptr<DirectoryEntry> tree;
  ASSERT_EQ(helper.list(shareUrl(server().host(), "odd$", "chain"), 0, &tree), Error());
  int levels = 0;
  const DirectoryEntry* dir = tree.get();
  while (!dir->children.empty()) {
    dir = static_cast<const DirectoryEntry*>(dir->children.front().get());
    ++levels;
  }
  EXPECT_EQ(levels, kMaxTreeDepth);
  EXPECT_EQ(dir->state, ListState::tooDeep);

  o.maxListEntries = 50;
  HelperClient limited(o);
  ASSERT_EQ(limited.list(shareUrl(server().host(), "pub"), 0, &tree), Error());
  EXPECT_EQ(tree->state, ListState::tooMany);
  std::function<std::size_t(const DirectoryEntry&)> count = [&](const DirectoryEntry& d) {
    std::size_t n = d.children.size();
    for (const auto& c : d.children) {
      if (c->isDirectory()) n += count(static_cast<const DirectoryEntry&>(*c));
    }
    return n;
  };
  EXPECT_EQ(count(*tree), 50u);
}

TEST(ScanTest, LoginShareWithCredentials) {
  EngineOptions o = scanOptions("");
  o.credentials = server().login();
  Engine engine(o);
  ASSERT_TRUE(tickUntil(engine, [&] { return engine.walksDone() >= 1 && allScanned(engine); }));
  const ShareRecord* sec = find(engine, "sec");
  ASSERT_TRUE(sec);
  EXPECT_TRUE(child(*sec->tree, "s.txt"));
}

TEST(HelperTest, DeadHelperIsRestartedAndPasswordStaysOutOfLogs) {
  platform::log::Capture capture;
  HelperClient::Options o;
  o.helperPath = testing::helperPath();
  o.credentials = server().login();
  HelperClient helper(o);
  const std::string url = shareUrl(server().host(), "sec");
  std::unique_ptr<DirectoryEntry> tree;
  ASSERT_EQ(helper.list(url, 0, &tree), Error());
  ASSERT_GT(helper.pid(), 0);
  // Its command line and environment carry no password.
  const std::string proc = "/proc/" + std::to_string(helper.pid());
  for (const char* f : {"/cmdline", "/environ"}) {
    EXPECT_EQ(testing::readFile(proc + f).find(o.credentials.password), std::string::npos) << f;
  }
  ::kill(helper.pid(), SIGKILL);
  EXPECT_EQ(helper.list(url, 0, &tree), Error::helper(Error::kLost));
  EXPECT_EQ(helper.list(url, 0, &tree), Error());
  EXPECT_EQ(helper.starts(), 2);
  // A wrong password is refused, not turned into a guest session.
  HelperClient::Options wrong = o;
  wrong.credentials.password = "not-the-password-4711";
  HelperClient refused(wrong);
  EXPECT_EQ(refused.list(url, 0, &tree), Error::remote(EKEYREJECTED));
  for (const auto& m : capture.messages()) {
    EXPECT_EQ(m.text.find(o.credentials.password), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find("not-the-password-4711"), std::string::npos) << m.text;
  }
}

}  // namespace
}  // namespace lanhaul
