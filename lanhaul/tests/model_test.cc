// The engine's pieces that need no server: cache encoding, addresses and
// names, the helper protocol's tree stream, queues, the merge and the views.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache.h"
#include "engine.h"
#include "protocol.h"
#include "smb_url.h"
#include "test_server.h"

namespace lanhaul {
namespace {

using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

TEST(CacheTest, EncodesLengthsAtTheirBoundaries) {
  struct Case {
    std::size_t length;
    std::string prefix;
  };
  const Case cases[] = {
      {0, std::string("\x00", 1)},
      {254, "\xFE"},
      {255, std::string("\xFF\xFF\x00", 3)},
      {65533, "\xFF\xFD\xFF"},
      {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
      {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
  };
  for (const auto& c : cases) {
    std::string out;
    const std::string s(c.length, 'a');
    appendCacheString(out, s);
    EXPECT_EQ(out, c.prefix + s) << c.length;
    bool complete = true;
    // A string of any length reads back (as a share name missing its host here).
    EXPECT_TRUE(parseCache(out + out, &complete).size() == 1) << c.length;
    EXPECT_FALSE(complete);
  }
}

TEST(CacheTest, FileIsSharePairsThenTerminatorByteForByte) {
  const std::vector<CachedShare> shares = {{"video", "nas"}, {std::string(300, 'v'), "127.0.0.1:4445"}};
  const std::string expected = std::string("\x05video\x03nas\xFF\x2C\x01", 13) + std::string(300, 'v') +
                               "\x0E"
                               "127.0.0.1:4445"
                               "\x14"
                               "the-end-of-this-list";
  EXPECT_EQ(formatCache(shares), expected);
  const std::string dir = scratchDir();
  ASSERT_EQ(saveCache(dir + "/.orv_pc_cache", shares), 0);
  EXPECT_EQ(readFile(dir + "/.orv_pc_cache"), expected);
  EXPECT_EQ(loadCache(dir + "/.orv_pc_cache"), shares);
  // Written through a temporary file that does not stay behind.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(CacheTest, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  const std::string dir = scratchDir();
  const std::string victim = scratchDir() + "/victim";
  writeFile(victim, "not yours\n");
  // The names an earlier version used, and a few more process ids.
  for (int pid = ::getpid(); pid < ::getpid() + 3; ++pid) {
    const std::string planted = dir + "/.orv_pc_cache.tmp." + std::to_string(pid);
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  }
  ASSERT_EQ(saveCache(dir + "/.orv_pc_cache", {{"video", "nas"}}), 0);
  EXPECT_EQ(readFile(victim), "not yours\n");
  EXPECT_EQ(loadCache(dir + "/.orv_pc_cache"), (std::vector<CachedShare>{{"video", "nas"}}));
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/.orv_pc_cache").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(CacheTest, DamagedFilesLoadWhatTheyCan) {
  const std::string good = formatCache({{"a", "h1"}, {"b", "h2"}});
  bool complete = false;
  EXPECT_EQ(parseCache(good, &complete).size(), 2u);
  EXPECT_TRUE(complete);
  // Every truncation loads the complete pairs before the cut, never more.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    const auto got = parseCache(good.substr(0, cut), &complete);
    EXPECT_FALSE(complete) << cut;
    EXPECT_LE(got.size(), 2u);
    if (cut >= 8) {
      EXPECT_GE(got.size(), 1u) << cut;
    }
  }
  // A length that runs past the end, a 32-bit length of 4 GiB.
  EXPECT_TRUE(parseCache(std::string("\x01"
                                     "a\x02h1\xF0xyz",
                                     9))
                  .size() == 1);
  EXPECT_TRUE(parseCache(std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7)).empty());
  // Only the terminator: no shares.
  EXPECT_TRUE(parseCache(formatCache({}), &complete).empty());
  EXPECT_TRUE(complete);
  EXPECT_TRUE(loadCache(scratchDir() + "/missing").empty());
}

TEST(SmbUrlTest, ParsesAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    const char* share;
    const char* path;
  };
  const Case cases[] = {
      {"smb://nas/video", true, "nas", "video", ""},
      {"smb://127.0.0.1:4445/pub/a/b.txt", true, "127.0.0.1:4445", "pub", "a/b.txt"},
      {"smb://nas:445/v/", true, "nas", "v", ""},
      {"smb://nas/v/with%20blank/%E6%97%A5", true, "nas", "v", "with blank/\xE6\x97\xA5"},
      {"smb://nas", true, "nas", "", ""},
      {"smb://nas/v/../etc", false, "", "", ""},
      {"smb://nas/v/a%2Fb", false, "", "", ""},
      {"smb://nas/v/%00", false, "", "", ""},
      {"smb://nas/v/%zz", false, "", "", ""},
      {"smb://user:pw@nas/v", false, "", "", ""},
      {"smb://nas:0/v", false, "", "", ""},
      {"smb://nas:99999/v", false, "", "", ""},
      {"smb:///v", false, "", "", ""},
      {"http://nas/v", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SmbUrl url;
    std::string error;
    ASSERT_EQ(parseSmbUrl(c.text, &url, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find("pw"), std::string::npos) << "an error message repeats a password: " << error;
      continue;
    }
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.share, c.share);
    EXPECT_EQ(url.path, c.path);
  }
  EXPECT_EQ(shareUrl("h:1", "my share", "a b/c%/"), "smb://h:1/my%20share/a%20b/c%25");
}

// Every rule for names and paths, in one table: a plain name, a relative
// path of plain names, a path inside a share, a job's local path.
TEST(PathRulesTest, OnlyPlainNamesAndPathsAreSafe) {
  struct Case {
    std::string text;
    bool name, relative, remote, local;
  };
  const Case cases[] = {
      {"a", true, true, true, true},
      {"...", true, true, true, true},
      {"..a", true, true, true, true},
      {"a\\b", true, true, true, true},  // a backslash belongs to one Linux name
      {"\xE6\x97\xA5", true, true, true, true},
      {" x ", true, true, true, true},
      {"", false, true, true, false},  // the share itself
      {".", false, false, false, false},
      {"..", false, false, false, false},
      {"a/b", false, true, true, true},
      {"a/b/", false, true, true, true},  // a folder
      {"/", false, true, false, true},
      {"/abs/target/x", false, true, false, true},
      {"a//b", false, true, false, true},
      {"../x", false, false, false, false},
      {"a/../x", false, false, false, false},
      {"a/./x", false, false, false, false},
      {"a/..", false, false, false, false},
      {std::string("a\0b", 3), false, false, false, false},
      {std::string("d/a\0b", 5), false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSafeName(c.text), c.name) << c.text;
    EXPECT_EQ(isSafeRelativePath(c.text), c.relative) << c.text;
    EXPECT_EQ(isSafeRemotePath(c.text), c.remote) << c.text;
    EXPECT_EQ(isSafeLocalPath(c.text), c.local) << c.text;
  }
}

TEST(ProtocolTest, TreeStreamBuildsTheTreeAndRefusesBrokenStreams) {
  proto::Encoder e(proto::kNodes);
  proto::addSelfNode(e, {5, 6}, 41);
  proto::addFileNode(e, "a", uint64_t{6} << 30, {1, 2});
  proto::addFolderNode(e, "d", {3, 4}, 42);
  proto::addFileNode(e, "b", 7, {});
  proto::addStateNode(e, ListState::accessDenied);
  proto::addUpNode(e);
  const std::string frame = e.frame();
  proto::FrameReader reader;
  reader.feed(frame.substr(0, 3));
  EXPECT_FALSE(reader.next());
  reader.feed(frame.substr(3));
  auto f = reader.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, proto::kNodes);
  proto::TreeBuilder b;
  ASSERT_TRUE(b.addNodes(f->payload));
  auto tree = b.finish();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->times.mtimeNs, 6);
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0]->size(), uint64_t{6} << 30);
  EXPECT_EQ(tree->children[1]->size(), 7u);
  EXPECT_EQ(tree->size(), (uint64_t{6} << 30) + 7);
  // Ids and the mark reach the folders they belong to.
  EXPECT_EQ(tree->fileId, 41u);
  EXPECT_EQ(tree->state, ListState::complete);
  const auto& d = static_cast<const DirectoryEntry&>(*tree->children[1]);
  EXPECT_EQ(d.fileId, 42u);
  EXPECT_EQ(d.state, ListState::accessDenied);

  // An unclosed folder, a 'U' too many, a cut record, an unknown kind, a
  // mark that is no state.
  for (std::string bad :
       {std::string("D\x01\x00\x00\x00x") + std::string(32, '\0'), std::string("U"),
        f->payload.substr(0, f->payload.size() - 3), std::string("Q"), std::string("X\x09")}) {
    proto::TreeBuilder broken;
    const bool fed = broken.addNodes(bad);
    EXPECT_TRUE(!fed || !broken.finish()) << bad.size();
  }
  // A frame longer than the limit breaks the reader.
  proto::FrameReader big;
  big.feed(
      std::string("\xFF\xFF\xFF\x7F"
                  "B",
                  5));
  EXPECT_FALSE(big.next());
  EXPECT_TRUE(big.broken());
}

DownloadJob job(std::string remote, std::string local, DownloadJob::Kind kind = DownloadJob::Kind::copy) {
  DownloadJob j;
  j.remotePath = std::move(remote);
  j.localPath = std::move(local);
  j.kind = kind;
  return j;
}

TEST(QueueTest, FolderTimesWaitForTheFoldersOwnListing) {
  // Regression: another worker set a folder's times while its listing job was
  // still pushing the contents, so writing them changed the folder's time.
  ShareRecord share("h", "s");
  pushJob(share, job("dir/", "/t/dir/"), false);
  ASSERT_TRUE(popJob(share));  // the listing is in flight
  pushJob(share, job("dir/", "/t/dir/", DownloadJob::Kind::finishFolder), true);
  EXPECT_FALSE(popJob(share));
  pushJob(share, job("dir/x", "/t/dir/x"), true);
  jobDone(share, "dir/");
  EXPECT_EQ(popJob(share)->remotePath, "dir/x");
  EXPECT_FALSE(popJob(share));  // dir/x in flight
  jobDone(share, "dir/x");
  EXPECT_EQ(popJob(share)->kind, DownloadJob::Kind::finishFolder);
}

TEST(QueueTest, PushPopOrderAndFolderTimesWaitForTheirContents) {
  ShareRecord share("h", "s");
  pushJob(share, job("b.txt", "/t/b.txt"), false);
  pushJob(share, job("a.txt", "/t/a.txt"), true);
  pushJob(share, job("dir/", "/t/dir/", DownloadJob::Kind::finishFolder), true);
  pushJob(share, job("dir/x", "/t/dir/x"), true);
  auto j1 = popJob(share);
  ASSERT_TRUE(j1);
  EXPECT_EQ(j1->remotePath, "dir/x");
  // dir/x is in flight: the folder's finishing job is passed over.
  auto j2 = popJob(share);
  ASSERT_TRUE(j2);
  EXPECT_EQ(j2->remotePath, "a.txt");
  jobDone(share, "dir/x");
  auto j3 = popJob(share);
  ASSERT_TRUE(j3);
  EXPECT_EQ(j3->kind, DownloadJob::Kind::finishFolder);
  EXPECT_EQ(popJob(share)->remotePath, "b.txt");
  EXPECT_FALSE(popJob(share));
  EXPECT_FALSE(shareIdle(share));
  for (const char* p : {"a.txt", "dir/", "b.txt"}) jobDone(share, p);
  EXPECT_TRUE(shareIdle(share));
}

EngineOptions offlineOptions(const std::string& cache) {
  EngineOptions o;
  o.helperPath = testing::helperPath();
  o.scan = false;
  o.downloadWorkers = 0;
  o.cachePath = cache;
  return o;
}

TEST(EngineTest, MergeDropsExactDuplicatesOnly) {
  const std::string cache = scratchDir() + "/.orv_pc_cache";
  writeFile(cache, formatCache({{"v", "nas"}, {"v", "nas"}, {"v", "NAS"}, {"V", "nas"}, {"v", "other"}}));
  Engine engine(offlineOptions(cache));
  engine.schedulerTick();
  std::vector<std::string> names;
  for (const auto& r : engine.shareList()) names.push_back(r->host + "/" + r->shareName);
  EXPECT_EQ(names, (std::vector<std::string>{"nas/v", "NAS/v", "nas/V", "other/v"}));
  engine.shutdown();
  // Everything loaded is written back, in list order.
  EXPECT_EQ(readFile(cache), formatCache({{"v", "nas"}, {"v", "NAS"}, {"V", "nas"}, {"v", "other"}}));
}

TEST(EngineTest, QueueViewTextAndTraffic) {
  Engine engine(offlineOptions(""));
  ShareRecord& share = engine.addShare("nas", "video");
  engine.addShare("nas", "empty");
  for (const char* p : {"ep01.mkv", "ep02.mkv", "extras/"})
    pushJob(share, job(p, std::string("orv_dl/") + p), false);
  engine.setDownloadStatus("1A000001", "ep00.mkv");
  engine.setDownloadStatus("1A000002", "");
  EXPECT_EQ(engine.queueViewText(),
            "Downloads:\n1A000001 | ep00.mkv\n1A000002 | \n\nQueue:\nnas/video >> 3 >> ep01.mkv\n");
  // A file being copied shows how far it is, in the file list's sizes.
  engine.setDownloadProgress("1A000001", uint64_t{12} << 20, uint64_t{40} << 20);
  EXPECT_EQ(engine.downloadStatusText(), "1A000001 | ep00.mkv | 12 MB of 40 MB (30 %), 0 B/s\n1A000002 | \n");
  engine.setDownloadStatus("1A000001", "ep00.mkv");
  std::string viewed;
  ASSERT_TRUE(engine.tryQueueViewText(&viewed));
  EXPECT_EQ(viewed, engine.queueViewText());
  // A busy queue lock makes the window's reader give up instead of waiting.
  share.lock.lock();
  EXPECT_FALSE(engine.tryQueueViewText(&viewed));
  share.lock.unlock();
  engine.addTraffic(3 * 1048576.0);
  EXPECT_DOUBLE_EQ(engine.takeTraffic(), 3.0);
  engine.addTraffic(-5 * 1048576.0);
  EXPECT_DOUBLE_EQ(engine.takeTraffic(), 0.0);
  engine.addTraffic(2 * 1048576.0);
  double mib = 0;
  ASSERT_TRUE(engine.tryDrainTraffic(&mib));
  EXPECT_DOUBLE_EQ(mib, 2.0);
  EXPECT_DOUBLE_EQ(engine.takeTraffic(), 0.0);
}

TEST(EngineTest, SharesReportedByAMachine) {
  EXPECT_TRUE(isReportedShare(3, "video"));
  EXPECT_FALSE(isReportedShare(3, "C$"));
  EXPECT_FALSE(isReportedShare(6, "IPC$"));
  EXPECT_FALSE(isReportedShare(4, "printer"));
}

}  // namespace
}  // namespace lanhaul
