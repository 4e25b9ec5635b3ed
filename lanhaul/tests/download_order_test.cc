// Downloads through a scripted share (fake_share_reader.h): the failure
// orders and listings a real server cannot be made to produce. The main
// paths are tested against a real smbd in download_test.cc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "engine.h"
#include "fake_share_reader.h"
#include "test_server.h"

namespace lanhaul {
namespace {

using namespace std::chrono_literals;
using testing::FakeShare;

constexpr FileTimes kFolderTimes{1600000000000000000, 1500000000000000000};
constexpr FileTimes kFileTimes{1600000000000000000, 1400000000000000000};

struct FakeRun {
  FakeShare share;
  std::unique_ptr<Engine> engine;
  ShareRecord* record = nullptr;
  std::string target = testing::scratchDir();

  using Wrap = std::function<std::unique_ptr<ShareReader>(std::unique_ptr<ShareReader>)>;
  // One worker by default: the queue order is the order of work.
  explicit FakeRun(EngineOptions o = {}, Wrap wrap = nullptr, int workers = 1) {
    o.scan = false;
    o.cachePath.clear();
    o.downloadWorkers = workers;
    o.downloadIdle = 1ms;
    if (o.retryPause == EngineOptions{}.retryPause) o.retryPause = 1ms;
    o.makeReader = [this, wrap](const StopTest&) { return wrap ? wrap(share.reader()) : share.reader(); };
    engine = std::make_unique<Engine>(o);
    record = &engine->addShare("fake", "s");
  }

  void get(const std::string& remote) {
    DownloadJob j;
    j.remotePath = remote;
    j.localPath = target + "/" + remote;
    pushJob(*record, std::move(j), false);
  }

  // Ticks like the window until the queue is done, for at most 20 s.
  bool finish() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      engine->schedulerTick();
      if (engine->downloadsIdle()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

std::size_t countWith(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

TEST(DownloadOrderTest, RetryQueuedBehindAFoldersTimeJobIsWrittenBeforeTheTimes) {
  FakeRun run;
  run.share.folder("dir", kFolderTimes, {"x.txt"});
  run.share.file("dir/x.txt", "contents", kFileTimes);
  // The copy fails once: its retry goes to the back of the queue, behind the
  // folder's time job, which must still wait for it.
  run.share.failNext('S', "dir/x.txt", Error::remote(ECONNRESET));
  run.get("dir/");
  ASSERT_TRUE(run.finish());
  EXPECT_TRUE(run.engine->takeProblems().empty());
  EXPECT_EQ(testing::readFile(run.target + "/dir/x.txt"), "contents");
  EXPECT_EQ(testing::mtimeNs(run.target + "/dir/x.txt"), kFileTimes.mtimeNs);
  // Writing x.txt after the folder's times were set would have moved them.
  EXPECT_EQ(testing::mtimeNs(run.target + "/dir"), kFolderTimes.mtimeNs);
  EXPECT_EQ(countWith(run.share.log(), "S dir/x.txt"), 2u);
}

// Holds every listing until the test lets it go.
class HeldListings final : public ShareReader {
 public:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool arrived = false, open = false;
  };
  HeldListings(std::unique_ptr<ShareReader> inner, Gate& gate) : inner_(std::move(inner)), gate_(gate) {}
  Error list(const std::string& url, uint32_t depth, std::unique_ptr<DirectoryEntry>* out) override {
    std::unique_lock<std::mutex> lock(gate_.m);
    gate_.arrived = true;
    gate_.cv.notify_all();
    gate_.cv.wait(lock, [&] { return gate_.open; });
    lock.unlock();
    return inner_->list(url, depth, out);
  }
  Error stat(const std::string& url, RemoteInfo* out) override { return inner_->stat(url, out); }
  Error read(const std::string& url, uint64_t offset, uint64_t length, const DataSink& sink) override {
    return inner_->read(url, offset, length, sink);
  }

 private:
  std::unique_ptr<ShareReader> inner_;
  Gate& gate_;
};

// "Cancel all" that comes while a folder is being listed or a failed copy
// waits for its retry: nothing of either is queued again.
TEST(DownloadOrderTest, ACancelWhileListingOrWaitingToRetryQueuesNothing) {
  HeldListings::Gate gate;
  FakeRun run({}, [&gate](std::unique_ptr<ShareReader> r) { return std::make_unique<HeldListings>(std::move(r), gate); });
  run.share.folder("dir", kFolderTimes, {"x.txt"});
  run.share.file("dir/x.txt", "contents", kFileTimes);
  run.get("dir/");
  {
    // The scheduler hands the job out on a tick once a worker is free, so it
    // ticks until the listing is held (a worker may start late on a busy
    // machine).
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::unique_lock<std::mutex> lock(gate.m);
    while (!gate.arrived && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      run.engine->schedulerTick();
      lock.lock();
      gate.cv.wait_for(lock, 5ms, [&] { return gate.arrived; });
    }
    ASSERT_TRUE(gate.arrived);
  }
  run.engine->cancelAll();
  {
    std::lock_guard<std::mutex> lock(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(countWith(run.share.log(), "S dir/x.txt"), 0u);
  EXPECT_FALSE(std::filesystem::exists(run.target + "/dir/x.txt"));

  EngineOptions slow;
  slow.retryPause = 300ms;
  FakeRun retry(slow);
  retry.share.file("x.txt", "contents");
  retry.share.failNext('S', "x.txt", Error::remote(ECONNRESET));
  retry.get("x.txt");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (countWith(retry.share.log(), "S x.txt") == 0 && std::chrono::steady_clock::now() < until) {
    retry.engine->schedulerTick();
    std::this_thread::sleep_for(1ms);
  }
  retry.engine->cancelAll();
  ASSERT_TRUE(retry.finish());
  EXPECT_EQ(countWith(retry.share.log(), "S x.txt"), 1u);
  EXPECT_FALSE(std::filesystem::exists(retry.target + "/x.txt"));
  EXPECT_TRUE(retry.engine->takeProblems().empty());
}

TEST(DownloadOrderTest, ListedNamesThatAreNotOnePlainNameAreRefused) {
  FakeRun run;
  run.share.folder("dir", kFolderTimes, {"..", "a/b", ".", "ok.txt"});
  run.share.file("dir/ok.txt", "ok");
  // What "a/b" would reach if it were taken as a path.
  run.share.folder("dir/a", kFolderTimes, {"b"});
  run.share.file("dir/a/b", "not the listed file");
  run.get("dir/");
  ASSERT_TRUE(run.finish());
  const auto problems = run.engine->takeProblems();
  EXPECT_EQ(countWith(problems, "refused the remote name"), 3u) << ::testing::PrintToString(problems);
  EXPECT_EQ(testing::readFile(run.target + "/dir/ok.txt"), "ok");
  struct stat st {};
  EXPECT_NE(::lstat((run.target + "/dir/a").c_str(), &st), 0);
  for (const auto& request : run.share.log()) {
    EXPECT_EQ(request.find("dir/a"), std::string::npos) << request;
    EXPECT_EQ(request.find(".."), std::string::npos) << request;
  }
}

TEST(DownloadOrderTest, TimeoutsAreGivenUpSoonerThanDroppedConnections) {
  EngineOptions o;
  o.maxCopyFailures = 20;
  o.maxTimeoutFailures = 5;
  FakeRun run(o);
  run.share.file("slow.bin", "slow");
  run.share.file("flaky.bin", "flaky");
  run.share.failNext('R', "slow.bin", Error::remote(ETIMEDOUT), 100);
  // Ten dropped connections in a row are survived.
  run.share.failNext('R', "flaky.bin", Error::remote(ECONNRESET), 10);
  run.get("slow.bin");
  run.get("flaky.bin");
  ASSERT_TRUE(run.finish());
  const auto problems = run.engine->takeProblems();
  ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
  EXPECT_NE(
      problems[0].find("gave up on fake/s/slow.bin after 5 failures: the server did not answer in time"),
      std::string::npos)
      << problems[0];
  EXPECT_EQ(countWith(run.share.log(), "R slow.bin"), 5u);
  EXPECT_EQ(testing::readFile(run.target + "/flaky.bin"), "flaky");
  // Each retry after a timeout is told while the run goes on.
  const auto notices = run.engine->takeNotices();
  EXPECT_EQ(countWith(notices, "slow.bin: the server did not answer in time; trying again"), 4u)
      << ::testing::PrintToString(notices);
  EXPECT_EQ(countWith(notices, "flaky.bin"), 0u);
}

TEST(DownloadOrderTest, LinksBackToAFolderAboveAndEndlessChainsEnd) {
  FakeRun run;
  // loop/a is loop itself (the same server id), as Samba shows a link to ".".
  run.share.folder("loop", kFolderTimes, {"a", "f.txt"}, 7);
  run.share.folder("loop/a", kFolderTimes, {"a", "f.txt"}, 7);
  run.share.file("loop/f.txt", "f");
  // A chain without ids (a server that gives none) ends at the depth bound.
  std::string chain = "chain";
  for (int i = 0; i < 70; ++i) {
    run.share.folder(chain, kFolderTimes, {"d"});
    chain += "/d";
  }
  run.get("loop/");
  run.get("chain/");
  ASSERT_TRUE(run.finish());
  EXPECT_TRUE(run.engine->takeProblems().empty());
  EXPECT_EQ(testing::readFile(run.target + "/loop/f.txt"), "f");
  struct stat st {};
  EXPECT_NE(::lstat((run.target + "/loop/a").c_str(), &st), 0);
  const auto notices = run.engine->takeNotices();
  EXPECT_EQ(countWith(notices, "not downloaded: fake/s/loop/a/: a link back to a folder above"), 1u)
      << ::testing::PrintToString(notices);
  EXPECT_EQ(countWith(notices, "more than 64 levels deep"), 1u) << ::testing::PrintToString(notices);
  std::string deepest = run.target + "/chain";
  int levels = 0;
  while (::lstat((deepest + "/d").c_str(), &st) == 0) {
    deepest += "/d";
    ++levels;
  }
  EXPECT_EQ(levels, kMaxTreeDepth);
}

// Large files are read in pieces by every idle worker (download.h).
EngineOptions pieceOptions() {
  EngineOptions o;
  o.pieceBytes = 64 * 1024;
  o.parallelAbove = 4 * o.pieceBytes;
  return o;
}

// A failed piece ends the whole file with every reader: nothing after the
// piece is written, so the local file stays the remote file's beginning.
// A spot that no reader can read is reported; a dropped connection or a
// lost helper once requeues the file, which then continues from the local
// size.
TEST(DownloadOrderTest, AFailedPieceEndsTheFileAndNothingAfterItIsWritten) {
  struct Case {
    Error error;
    int times;
    bool retried;
  };
  const Case cases[] = {
      {Error::remote(EACCES), 100, false},
      {Error::remote(EIO), 1, true},
      {Error::helper(Error::kLost), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    FakeRun run(pieceOptions(), nullptr, 5);
    const uint64_t piece = pieceOptions().pieceBytes;
    const std::string data = testing::randomBytes(40 * piece + 123, 41);
    run.share.file("big.bin", data);
    run.share.slowReads(2ms);
    run.share.failNext('R', "big.bin@" + std::to_string(10 * piece), c.error, c.times);
    run.get("big.bin");
    ASSERT_TRUE(run.finish());
    const std::string got = testing::readFile(run.target + "/big.bin");
    const auto problems = run.engine->takeProblems();
    if (c.retried) {
      EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
      EXPECT_TRUE(got == data) << got.size();
      // The second attempt began where the first one had stopped, at a
      // piece's start at most (the failed one).
      const auto log = run.share.log();
      const auto stat = std::find(log.begin() + 1, log.end(), "S big.bin");
      ASSERT_NE(stat, log.end());
      const std::string check = *(stat + 1);  // the resume check reads the last 64 KiB
      ASSERT_EQ(check.rfind("R big.bin@", 0), 0u) << check;
      EXPECT_LE(std::stoull(check.substr(10)) + piece, 10 * piece) << check;
    } else {
      ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
      EXPECT_EQ(problems[0].find("cannot read fake/s/big.bin"), 0u) << problems[0];
      EXPECT_LE(got.size(), 10 * piece);
      EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
      EXPECT_EQ(run.engine->filesCopied(), 0u);
    }
    // Every reader has let go: the engine stops at once.
    run.engine->shutdown();
  }
}

// A helping worker whose reads fail (a server that takes no more
// connections) leaves the file to the worker that copies it, which
// continues alone: the copy is exact and nothing is reported.
TEST(DownloadOrderTest, AFileWhoseHelpersCannotReadIsContinuedByItsOwnWorker) {
  struct Readers {
    std::mutex lock;
    const ShareReader* owner = nullptr;  // the first to stat the file
    int refused = 0;
  } readers;
  struct Picky final : ShareReader {
    Picky(std::unique_ptr<ShareReader> inner, Readers& r) : inner_(std::move(inner)), r_(r) {}
    Error list(const std::string& url, uint32_t depth, std::unique_ptr<DirectoryEntry>* out) override {
      return inner_->list(url, depth, out);
    }
    Error stat(const std::string& url, RemoteInfo* out) override {
      {
        std::lock_guard<std::mutex> hold(r_.lock);
        if (!r_.owner) r_.owner = this;
      }
      return inner_->stat(url, out);
    }
    Error read(const std::string& url, uint64_t offset, uint64_t length, const DataSink& sink) override {
      {
        std::lock_guard<std::mutex> hold(r_.lock);
        if (r_.owner != this) {
          ++r_.refused;
          return Error::remote(EACCES);
        }
      }
      return inner_->read(url, offset, length, sink);
    }
    std::unique_ptr<ShareReader> inner_;
    Readers& r_;
  };
  const auto picky = [&readers](std::unique_ptr<ShareReader> r) {
    return std::make_unique<Picky>(std::move(r), readers);
  };
  FakeRun run(pieceOptions(), picky, 5);
  const std::string data = testing::randomBytes(40 * pieceOptions().pieceBytes + 5, 43);
  run.share.file("big.bin", data);
  run.share.slowReads(2ms);
  run.get("big.bin");
  ASSERT_TRUE(run.finish());
  EXPECT_TRUE(run.engine->takeProblems().empty());
  EXPECT_TRUE(testing::readFile(run.target + "/big.bin") == data);
  EXPECT_EQ(run.engine->filesCopied(), 1u);
  std::lock_guard<std::mutex> hold(readers.lock);
  EXPECT_GE(readers.refused, 1);
}

// Three readers for one large file by default; with every worker allowed
// on it, at most five reads at once however many large files there are,
// and a file queued while every worker helps with one large file starts
// before that one is done: helpers give their worker back between pieces.
TEST(DownloadOrderTest, PiecesTakeIdleWorkersOnlyAndGiveThemBackForQueuedWork) {
  const uint64_t piece = pieceOptions().pieceBytes;
  {
    FakeRun three(pieceOptions(), nullptr, 5);
    const std::string data = testing::randomBytes(60 * piece, 49);
    three.share.file("big.bin", data);
    three.share.slowReads(3ms);
    three.get("big.bin");
    ASSERT_TRUE(three.finish());
    EXPECT_EQ(three.share.mostReadsAtOnce(), 3);
    EXPECT_TRUE(testing::readFile(three.target + "/big.bin") == data);
  }
  EngineOptions o = pieceOptions();
  o.readersPerFile = 5;
  FakeRun run(o, nullptr, 5);
  std::vector<std::string> bigs;
  for (int i = 0; i < 3; ++i) {
    // The first one long enough that every worker is seen on it.
    bigs.push_back(testing::randomBytes((i == 0 ? 150 : 60) * piece, 50 + i));
    run.share.file("big" + std::to_string(i) + ".bin", bigs.back());
  }
  run.share.file("small.bin", "small");
  run.share.slowReads(3ms);
  run.get("big0.bin");
  // Once the first large file is under way, every worker reads its pieces,
  // and the Queue page says so of the helping ones.
  const auto until = std::chrono::steady_clock::now() + 10s;
  bool helpingShown = false;
  while ((run.share.mostReadsAtOnce() < 5 || !helpingShown) && std::chrono::steady_clock::now() < until) {
    run.engine->schedulerTick();
    helpingShown = helpingShown || run.engine->downloadStatusText().find("| helping with big0.bin\n") !=
                                       std::string::npos;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(run.share.mostReadsAtOnce(), 5);
  EXPECT_TRUE(helpingShown) << run.engine->downloadStatusText();
  run.get("small.bin");
  run.get("big1.bin");
  run.get("big2.bin");
  ASSERT_TRUE(run.finish());
  EXPECT_TRUE(run.engine->takeProblems().empty());
  EXPECT_EQ(run.share.mostReadsAtOnce(), 5);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(testing::readFile(run.target + "/big" + std::to_string(i) + ".bin") == bigs[i]) << i;
  EXPECT_EQ(testing::readFile(run.target + "/small.bin"), "small");
  const auto log = run.share.log();
  const auto small = std::find(log.begin(), log.end(), "R small.bin@0");
  const auto lastOfBig0 = std::find(log.begin(), log.end(), "R big0.bin@" + std::to_string(149 * piece));
  ASSERT_NE(small, log.end());
  ASSERT_NE(lastOfBig0, log.end());
  EXPECT_LT(small - log.begin(), lastOfBig0 - log.begin());
}

}  // namespace
}  // namespace lanhaul
