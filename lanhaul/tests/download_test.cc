// Downloads from a real smbd: folder trees with their times, resume and its
// check, vanished files, a server child killed mid-file, hostile paths,
// links planted in the target, two sources for one local path, files that
// change while they are copied; large files read in pieces over several
// connections.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engine.h"
#include "test_server.h"

namespace lanhaul {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::server;

constexpr uint64_t kMiB = 1 << 20;

EngineOptions downloadOptions() {
  EngineOptions o;
  o.helperPath = testing::helperPath();
  o.scan = false;
  o.cachePath.clear();
  o.downloadIdle = 10ms;
  o.retryPause = 10ms;
  return o;
}

// Large files read in pieces by every idle worker (download.h), at sizes a
// test can afford: 1 MiB pieces above 4 MiB.
EngineOptions pieceOptions() {
  EngineOptions o = downloadOptions();
  o.pieceBytes = kMiB;
  o.parallelAbove = 4 * kMiB;
  return o;
}

DownloadJob job(std::string remote, std::string local) {
  DownloadJob j;
  j.remotePath = std::move(remote);
  j.localPath = std::move(local);
  return j;
}

// Runs the queued jobs like the window's ticks would, reading what the
// window reads as it goes, for at most 60 s.
bool runQueue(Engine& engine) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    engine.schedulerTick();
    engine.tryQueueViewText(&text);
    if (engine.downloadsIdle()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string dl(const std::string& path) {
  return server().sharePath("dl") + "/" + path;
}

bool sawProblem(const std::vector<std::string>& problems, const std::string& part) {
  for (const auto& p : problems) {
    if (p.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(DownloadTest, FolderTreeWithItsTimesOnSeveralWorkers) {
  Engine engine(downloadOptions());
  const std::string target = testing::scratchDir();
  pushJob(engine.addShare(server().host(), "dl"), job("folder/", target + "/folder/"), false);
  ASSERT_TRUE(runQueue(engine));
  EXPECT_TRUE(engine.takeProblems().empty());
  for (const char* f : {"folder/a.txt", "folder/b.bin", "folder/inner/c.txt"}) {
    EXPECT_EQ(testing::mtimeNs(target + "/" + f), testing::kTreeMtime) << f;
    // The access time is the listing's, from before the read moved it (and
    // checked before this test reads the copy, which moves it again).
    EXPECT_EQ(testing::atimeNs(target + "/" + f), testing::kTreeAtime) << f;
    EXPECT_EQ(readFile(target + "/" + f), readFile(dl(f))) << f;
  }
  // Folder times are set once their contents are written, so they hold.
  for (const char* d : {"folder", "folder/inner"})
    EXPECT_EQ(testing::mtimeNs(target + "/" + d), testing::kTreeMtime) << d;
  EXPECT_EQ(engine.filesCopied(), 3u);
}

TEST(DownloadTest, ResumeAppendsOnlyTheRest) {
  Engine engine(downloadOptions());
  const std::string target = testing::scratchDir();
  const std::string remote = readFile(dl("r8.bin"));
  testing::writeFile(target + "/r8.bin", remote.substr(0, 3 * kMiB));
  pushJob(engine.addShare(server().host(), "dl"), job("r8.bin", target + "/r8.bin"), false);
  ASSERT_TRUE(runQueue(engine));
  EXPECT_TRUE(readFile(target + "/r8.bin") == remote);
  // Only the missing 5 MiB went through the copy loop.
  EXPECT_DOUBLE_EQ(engine.takeTraffic(), 5.0);
  EXPECT_EQ(testing::mtimeNs(target + "/r8.bin"), testing::kTreeMtime);
}

TEST(DownloadTest, TrafficIsReportedInBatchesOfElevenChunks) {
  EngineOptions o = downloadOptions();
  o.downloadWorkers = 1;
  // What the traffic counter held after each 1 MiB chunk was written.
  std::vector<double> seen;
  Engine* engine = nullptr;
  o.afterChunk = [&](const std::string&, uint64_t) { seen.push_back(engine->takeTraffic()); };
  Engine e(o);
  engine = &e;
  const std::string target = testing::scratchDir();
  pushJob(e.addShare(server().host(), "dl"), job("r40.bin", target + "/r40.bin"), false);
  ASSERT_TRUE(runQueue(e));
  ASSERT_EQ(seen.size(), 40u);
  // Chunk 12 starts with the report of the first 11; then every 11 chunks.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::size_t chunk = i + 1;
    const int reports = (chunk >= 12) + (chunk >= 23) + (chunk >= 34);
    EXPECT_DOUBLE_EQ(seen[i], 11.0 * reports) << "chunk " << chunk;
  }
  // The last 7 chunks are reported after the copy.
  EXPECT_DOUBLE_EQ(e.takeTraffic(), 40.0);
}

TEST(DownloadTest, ResumeAtTheEndOfAFileAbove4GiB) {
  Engine engine(downloadOptions());
  const std::string target = testing::scratchDir();
  const uint64_t size = uint64_t{5} << 30;
  // A sparse local copy of all but the last MiB (the remote file is zeros too).
  ASSERT_EQ(::truncate((std::fstream(target + "/big.bin", std::ios::out), target + "/big.bin").c_str(),
                       static_cast<off_t>(size - kMiB)),
            0);
  pushJob(engine.addShare(server().host(), "pub"), job("big.bin", target + "/big.bin"), false);
  ASSERT_TRUE(runQueue(engine));
  struct stat st {};
  ASSERT_EQ(::stat((target + "/big.bin").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
  EXPECT_DOUBLE_EQ(engine.takeTraffic(), 1.0);
}

TEST(DownloadTest, MismatchingLocalFileIsLeftUntouched) {
  Engine engine(downloadOptions());
  const std::string target = testing::scratchDir();
  const std::string other = testing::randomBytes(3 * kMiB, 99);
  testing::writeFile(target + "/r8.bin", other);
  testing::writeFile(target + "/longer.txt", "plain\nand more than the remote file has\n");
  ShareRecord& share = engine.addShare(server().host(), "dl");
  pushJob(share, job("r8.bin", target + "/r8.bin"), false);
  pushJob(share, job("plain.txt", target + "/longer.txt"), false);
  ASSERT_TRUE(runQueue(engine));
  EXPECT_TRUE(readFile(target + "/r8.bin") == other);
  EXPECT_EQ(readFile(target + "/longer.txt"), "plain\nand more than the remote file has\n");
  const auto problems = engine.takeProblems();
  EXPECT_TRUE(sawProblem(problems, "r8.bin is not the beginning")) << problems.size();
  EXPECT_TRUE(sawProblem(problems, "longer.txt is not the beginning")) << problems.size();
  EXPECT_EQ(engine.filesCopied(), 0u);
}

TEST(DownloadTest, UnreadableRemoteFilesAndFoldersAreDroppedAtOnce) {
  EngineOptions o = downloadOptions();
  o.retryPause = 1000ms;  // a retry would show as a slow test
  o.maxCopyFailures = 3;
  Engine engine(o);
  const std::string target = testing::scratchDir();
  ShareRecord& share = engine.addShare(server().host(), "pub");
  pushJob(share, job("noread/secret.txt", target + "/secret.txt"), false);
  pushJob(share, job("noread/", target + "/noread/"), false);
  ASSERT_TRUE(runQueue(engine));
  const auto problems = engine.takeProblems();
  EXPECT_EQ(problems.size(), 2u);
  EXPECT_FALSE(sawProblem(problems, "gave up"));
  EXPECT_NE(::access((target + "/secret.txt").c_str(), F_OK), 0);
  // The folder itself is made; it stays empty.
  EXPECT_EQ(::access((target + "/noread").c_str(), F_OK), 0);
}

TEST(DownloadTest, VanishedFileIsDroppedAndTheWorkerGoesOn) {
  EngineOptions o = downloadOptions();
  o.downloadWorkers = 1;
  Engine engine(o);
  const std::string target = testing::scratchDir();
  testing::writeFile(dl("vanishing.txt"), "soon gone");
  ShareRecord& share = engine.addShare(server().host(), "dl");
  pushJob(share, job("vanishing.txt", target + "/vanishing.txt"), false);
  pushJob(share, job("plain.txt", target + "/plain.txt"), false);
  ::unlink(dl("vanishing.txt").c_str());
  ASSERT_TRUE(runQueue(engine));
  EXPECT_EQ(readFile(target + "/plain.txt"), "plain\n");
  EXPECT_TRUE(sawProblem(engine.takeProblems(), "skipped"));
  EXPECT_NE(::access((target + "/vanishing.txt").c_str(), F_OK), 0);
}

// The smbd processes that serve client connections (children of the master
// named "smbd"; notifyd and cleanupd have names of their own).
std::vector<pid_t> servingChildren() {
  const std::string master = readFile(server().root + "/srv/pid/smbd.pid");
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(0, close + 1).find("(smbd)") == std::string::npos) continue;
    int ppid = 0;
    std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    if (ppid == std::atoi(master.c_str())) out.push_back(pid);
  }
  if (d) ::closedir(d);
  return out;
}

TEST(DownloadTest, KilledServerChildRequeuesTheJobAndTheCopyIsExact) {
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "in pieces" : "in one read");
    EngineOptions o = pieces ? pieceOptions() : downloadOptions();
    if (!pieces) o.downloadWorkers = 1;
    std::atomic<int> kills{0};
    o.afterChunk = [&kills](const std::string&, uint64_t localBytes) {
      if (localBytes >= 2 * kMiB && kills.load() == 0) {
        for (const pid_t pid : servingChildren()) ::kill(pid, SIGKILL);
        ++kills;
      }
    };
    Engine engine(o);
    const std::string target = testing::scratchDir();
    pushJob(engine.addShare(server().host(), "dl"), job("r40.bin", target + "/r40.bin"), false);
    ASSERT_TRUE(runQueue(engine));
    EXPECT_EQ(kills.load(), 1);
    EXPECT_TRUE(readFile(target + "/r40.bin") == readFile(dl("r40.bin")));
    EXPECT_EQ(engine.filesCopied(), 1u);
    EXPECT_TRUE(engine.takeProblems().empty());
  }
}

// Every smbd process of the server (the master too, so that a new
// connection gets no answer either) stops until the guard ends.
struct FrozenServer {
  std::vector<pid_t> pids;
  void freeze() {
    pids = servingChildren();
    pids.push_back(std::atoi(readFile(server().root + "/srv/pid/smbd.pid").c_str()));
    for (const pid_t pid : pids) ::kill(pid, SIGSTOP);
  }
  ~FrozenServer() {
    for (const pid_t pid : pids) ::kill(pid, SIGCONT);
  }
};

TEST(DownloadTest, ServerThatStopsAnsweringMidFileIsGivenUpAfterFewTimeouts) {
  EngineOptions o = downloadOptions();
  o.downloadWorkers = 1;
  o.timeoutMs = 1000;  // 20 s in real use: five tries stay under two minutes
  FrozenServer frozen;
  std::atomic<bool> froze{false};
  o.afterChunk = [&](const std::string&, uint64_t localBytes) {
    if (localBytes >= 2 * kMiB && !froze.exchange(true)) frozen.freeze();
  };
  Engine engine(o);
  const std::string target = testing::scratchDir();
  pushJob(engine.addShare(server().host(), "dl"), job("r40.bin", target + "/r40.bin"), false);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(runQueue(engine));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto problems = engine.takeProblems();
  ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
  EXPECT_NE(problems[0].find("after 5 failures: the server did not answer in time"), std::string::npos)
      << problems[0];
  EXPECT_EQ(engine.takeNotices().size(), 4u);
  // Five timeouts of 1 s and the pauses between them, not twenty.
  EXPECT_LT(seconds, 15.0);
  // The partial file stays for a later resume.
  const std::string partial = readFile(target + "/r40.bin");
  EXPECT_GE(partial.size(), 2 * kMiB);
  EXPECT_TRUE(readFile(dl("r40.bin")).compare(0, partial.size(), partial) == 0);
}

TEST(DownloadTest, FolderCutAtTheEntryBoundIsReportedIncomplete) {
  EngineOptions o = downloadOptions();
  o.maxTreeEntries = 2;  // a million in real use
  Engine engine(o);
  const std::string target = testing::scratchDir();
  pushJob(engine.addShare(server().host(), "dl"), job("folder/", target + "/folder/"), false);
  ASSERT_TRUE(runQueue(engine));
  const auto problems = engine.takeProblems();
  EXPECT_TRUE(sawProblem(problems, "not all of " + server().host() + "/dl/folder/ was downloaded"))
      << ::testing::PrintToString(problems);
  int present = 0;
  for (const char* f : {"/folder/a.txt", "/folder/b.bin", "/folder/inner"})
    present += ::access((target + f).c_str(), F_OK) == 0;
  EXPECT_EQ(present, 2);
}

TEST(DownloadTest, ShutdownDuringATransferEndsPromptlyAndKeepsThePartialFile) {
  EngineOptions o = downloadOptions();
  o.cachePath = testing::scratchDir() + "/.orv_pc_cache";
  std::atomic<bool> started{false};
  o.afterChunk = [&started](const std::string&, uint64_t) {
    started = true;
    // Slow enough that the stop comes in the middle of the file.
    std::this_thread::sleep_for(20ms);
  };
  Engine engine(o);
  const std::string target = testing::scratchDir();
  pushJob(engine.addShare(server().host(), "dl"), job("r40.bin", target + "/r40.bin"), false);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!started && std::chrono::steady_clock::now() < until) {
    engine.schedulerTick();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(started);
  engine.shutdown();
  const std::string partial = readFile(target + "/r40.bin");
  const std::string remote = readFile(dl("r40.bin"));
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), remote.size());
  EXPECT_TRUE(remote.compare(0, partial.size(), partial) == 0);
  // The cache was written after every thread had ended.
  EXPECT_EQ(readFile(o.cachePath).size(), 1 + 2 + 1 + server().host().size() + 1 + 20);
}

TEST(DownloadTest, HostilePathsAreRefused) {
  Engine engine(downloadOptions());
  const std::string target = testing::scratchDir();
  ShareRecord& share = engine.addShare(server().host(), "dl");
  pushJob(share, job("../dl/plain.txt", target + "/in/plain.txt"), false);
  pushJob(share, job("plain.txt", target + "/in/../escaped.txt"), false);
  pushJob(share, job("folder/./a.txt", target + "/in/a.txt"), false);
  pushJob(share, job("plain.txt", target + "/in/back\\slash.txt"), false);
  ASSERT_TRUE(runQueue(engine));
  const auto problems = engine.takeProblems();
  EXPECT_EQ(problems.size(), 3u);
  EXPECT_TRUE(sawProblem(problems, "refused"));
  EXPECT_NE(::access((target + "/escaped.txt").c_str(), F_OK), 0);
  EXPECT_NE(::access((target + "/in/plain.txt").c_str(), F_OK), 0);
  // A backslash is part of one Linux file name.
  EXPECT_EQ(readFile(target + "/in/back\\slash.txt"), "plain\n");
}

// Links below the target folder are never followed, however deep: the job
// is refused with the link's name and nothing outside is written.
TEST(DownloadTest, LinksInTheTargetAreNotFollowed) {
  Engine engine(downloadOptions());
  const std::string outside = testing::scratchDir();
  const std::string target = testing::scratchDir();
  testing::writeFile(outside + "/existing.txt", "keep me\n");
  ASSERT_EQ(::mkdir((outside + "/docsdir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((target + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((outside + "/new.txt").c_str(), (target + "/readme.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/existing.txt").c_str(), (target + "/plain.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/docsdir").c_str(), (target + "/docs").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/docsdir").c_str(), (target + "/folder/inner").c_str()), 0);
  // A hard link holding the start of the file: continuing it would append
  // to the other name as well.
  testing::writeFile(outside + "/partial.txt", "first");
  ASSERT_EQ(::link((outside + "/partial.txt").c_str(), (target + "/folder/a.txt").c_str()), 0);
  ShareRecord& share = engine.addShare(server().host(), "dl");
  // As the window queues them: no target folder named, it is the one that
  // holds the local path.
  pushJob(share, job("plain.txt", target + "/readme.txt"), false);
  pushJob(share, job("plain.txt", target + "/plain.txt"), false);
  pushJob(share, job("folder/", target + "/docs/"), false);
  pushJob(share, job("folder/", target + "/folder/"), false);
  DownloadJob named = job("folder/inner/c.txt", target + "/docs/c.txt");
  named.targetDir = target;
  pushJob(share, std::move(named), false);
  ASSERT_TRUE(runQueue(engine));
  EXPECT_NE(::access((outside + "/new.txt").c_str(), F_OK), 0);
  EXPECT_EQ(readFile(outside + "/existing.txt"), "keep me\n");
  EXPECT_EQ(readFile(outside + "/partial.txt"), "first");
  DIR* d = ::opendir((outside + "/docsdir").c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (const dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
  ::closedir(d);
  EXPECT_EQ(entries, 0);
  const auto problems = engine.takeProblems();
  for (const char* link : {"/readme.txt", "/plain.txt", "/docs", "/folder/inner"})
    EXPECT_TRUE(sawProblem(problems, "symbolic link " + target + link)) << link;
  EXPECT_TRUE(sawProblem(problems, "refused to write into " + target + "/folder/a.txt: it is a hard link"));
  // The rest of the folder is still copied.
  EXPECT_EQ(readFile(target + "/folder/b.bin"), readFile(dl("folder/b.bin")));
}

TEST(DownloadTest, ALocalPathTakesOneSourcePerRun) {
  Engine engine(downloadOptions());
  const std::string target = testing::scratchDir();
  ShareRecord& dlShare = engine.addShare(server().host(), "dl");
  ShareRecord& pubShare = engine.addShare(server().host(), "pub");
  // Queued together: one of them is written, whole, and the other refused.
  pushJob(dlShare, job("r8.bin", target + "/same.bin"), false);
  pushJob(pubShare, job("hello.txt", target + "/same.bin"), false);
  // Two trees of one name meet in the folder itself.
  pushJob(dlShare, job("folder/", target + "/t/"), false);
  pushJob(pubShare, job("tree/", target + "/t/"), false);
  ASSERT_TRUE(runQueue(engine));
  const std::string got = readFile(target + "/same.bin");
  EXPECT_TRUE(got == readFile(dl("r8.bin")) || got == "hello\n") << got.size();
  auto problems = engine.takeProblems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(sawProblem(problems, "already gets"));
  EXPECT_TRUE(sawProblem(problems, server().host() + "/dl/r8.bin"));
  EXPECT_TRUE(sawProblem(problems, server().host() + "/pub/hello.txt"));
  const bool dlTree = ::access((target + "/t/a.txt").c_str(), F_OK) == 0;
  EXPECT_NE(dlTree, ::access((target + "/t/one.txt").c_str(), F_OK) == 0);
  // Also once the first is done; the same source again is fine (it resumes).
  const std::string before = readFile(target + "/same.bin");
  pushJob(got == "hello\n" ? dlShare : pubShare,
          job(got == "hello\n" ? "r8.bin" : "hello.txt", target + "/same.bin"), false);
  pushJob(got == "hello\n" ? pubShare : dlShare,
          job(got == "hello\n" ? "hello.txt" : "r8.bin", target + "/same.bin"), false);
  ASSERT_TRUE(runQueue(engine));
  EXPECT_TRUE(readFile(target + "/same.bin") == before);
  problems = engine.takeProblems();
  EXPECT_EQ(problems.size(), 1u);
  EXPECT_TRUE(sawProblem(problems, "already gets"));
}

// A remote file whose size changes while it is read is reported; the local
// copy keeps no remote times and does not count as copied.
TEST(DownloadTest, AFileThatChangesSizeDuringItsCopyIsReported) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"shrinks.bin", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), kMiB), 0); }},
      {"grows.bin",
       [](const std::string& p) { std::ofstream(p, std::ios::app) << std::string(100000, 'g'); }},
  };
  for (const bool pieces : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(pieces ? "in pieces" : "in one read");
      EngineOptions o = pieces ? pieceOptions() : downloadOptions();
      if (!pieces) o.downloadWorkers = 1;
      std::atomic<bool> changed{false};
      const std::string remote = dl(c.name);
      testing::writeFile(remote, testing::randomBytes(40 * kMiB, 6));
      testing::setTimes(remote, testing::kTreeAtime, testing::kTreeMtime);
      o.afterChunk = [&](const std::string&, uint64_t) {
        if (!changed.exchange(true)) c.change(remote);
      };
      Engine engine(o);
      const std::string target = testing::scratchDir();
      pushJob(engine.addShare(server().host(), "dl"), job(c.name, target + "/" + c.name), false);
      ASSERT_TRUE(runQueue(engine));
      EXPECT_TRUE(sawProblem(engine.takeProblems(), "changed during the copy")) << c.name;
      EXPECT_NE(testing::mtimeNs(target + "/" + c.name), testing::kTreeMtime) << c.name;
      EXPECT_EQ(engine.filesCopied(), 0u) << c.name;
      ::unlink(remote.c_str());
  }
  }
}

// A file system that takes no more data (here: files over the size limit)
// ends every download into it with one message, and is tried again once
// the queues have emptied.
TEST(DownloadTest, AFileSystemThatTakesNoMoreEndsItsDownloadsOnce) {
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "in pieces" : "in one read");
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit limit = was;
    limit.rlim_cur = 2 * kMiB;
    Engine engine(pieces ? pieceOptions() : downloadOptions());
    const std::string target = testing::scratchDir();
    ShareRecord& share = engine.addShare(server().host(), "dl");
    for (const char* name : {"r8.bin", "r40.bin"}) pushJob(share, job(name, target + "/" + name), false);
    pushJob(share, job("folder/", target + "/folder/"), false);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ran = runQueue(engine);
    ::setrlimit(RLIMIT_FSIZE, &was);
    ASSERT_TRUE(ran);
    const auto problems = engine.takeProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(sawProblem(problems, "File too large"));
    // Small files may have been done before; the large ones stay partial.
    for (const char* name : {"r8.bin", "r40.bin"})
      EXPECT_LE(readFile(target + "/" + name).size(), 2 * kMiB) << name;
    // Once idle, a new download into it is made again, and continues the partial file.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (engine.localStorageExhausted() && std::chrono::steady_clock::now() < until) {
      engine.schedulerTick();
      std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(engine.localStorageExhausted());
  pushJob(share, job("r40.bin", target + "/r40.bin"), false);
  ASSERT_TRUE(runQueue(engine));
  EXPECT_TRUE(engine.takeProblems().empty());
  EXPECT_TRUE(readFile(target + "/r40.bin") == readFile(dl("r40.bin")));
  }
}

// Sizes around a piece and the bound above which a file is read in pieces,
// and a resume from a size that is no piece's edge: every copy is exact.
TEST(DownloadTest, LargeFilesReadInPiecesAreExactAtEverySizeAroundThePieces) {
  struct Case {
    uint64_t above, size, have;
  };
  constexpr uint64_t p = 256 * 1024;
  const Case cases[] = {
      {0, 1, 0},         {0, p - 1, 0},     {0, p, 0},         {0, p + 1, 0},       {0, 3 * p + 1000, 0},
      {4 * p, 4 * p, 0}, {4 * p, 4 * p + 1, 0}, {p, 5 * p + 77, 300001}, {p, 9 * p, 4 * p},
  };
  for (int round = 0; round < 2; ++round) {
    // Each file once alone (the idle workers help it) and all at once.
    EngineOptions o = downloadOptions();
    o.pieceBytes = p;
    const std::string target = testing::scratchDir();
    int n = 0;
    std::vector<std::string> names;
    for (const Case& c : cases) {
      const std::string name = "sized" + std::to_string(n) + ".bin";
      names.push_back(name);
      const std::string data = testing::randomBytes(c.size, static_cast<uint32_t>(n++));
      testing::writeFile(dl(name), data);
      testing::setTimes(dl(name), testing::kTreeAtime, testing::kTreeMtime);
      if (c.have > 0) testing::writeFile(target + "/" + name, data.substr(0, c.have));
    }
    std::unique_ptr<Engine> engine;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (round == 0 || i == 0) {
        o.parallelAbove = cases[i].above;
        engine = std::make_unique<Engine>(o);
      }
      pushJob(engine->addShare(server().host(), "dl"), job(names[i], target + "/" + names[i]), false);
      if (round == 0 || i + 1 == names.size()) {
        ASSERT_TRUE(runQueue(*engine));
        EXPECT_TRUE(engine->takeProblems().empty());
      }
    }
    for (const std::string& name : names) {
      EXPECT_TRUE(readFile(target + "/" + name) == readFile(dl(name))) << name << " round " << round;
      EXPECT_EQ(testing::mtimeNs(target + "/" + name), testing::kTreeMtime) << name;
    }
    for (const std::string& name : names) ::unlink(dl(name).c_str());
  }
}

// A cancel in the middle of a file that several workers read ends every
// reader; the local file is the remote file's beginning, and a later
// download continues it exactly.
TEST(DownloadTest, ACancelledCopyInPiecesIsABeginningThatResumes) {
  EngineOptions o = pieceOptions();
  std::mutex lock;
  std::set<std::thread::id> writers;
  std::atomic<uint64_t> written{0};
  o.afterChunk = [&](const std::string&, uint64_t localBytes) {
    {
      std::lock_guard<std::mutex> hold(lock);
      writers.insert(std::this_thread::get_id());
    }
    written = localBytes;
    std::this_thread::sleep_for(3ms);  // so that the cancel comes in the middle
  };
  Engine engine(o);
  const std::string target = testing::scratchDir();
  ShareRecord& share = engine.addShare(server().host(), "dl");
  pushJob(share, job("r40.bin", target + "/r40.bin"), false);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (written < 12 * kMiB && std::chrono::steady_clock::now() < until) {
    engine.schedulerTick();
    std::this_thread::sleep_for(1ms);
  }
  engine.cancelAll();
  ASSERT_TRUE(runQueue(engine));
  const std::string remote = readFile(dl("r40.bin"));
  const std::string partial = readFile(target + "/r40.bin");
  EXPECT_GE(partial.size(), 12 * kMiB);
  EXPECT_LT(partial.size(), remote.size());
  EXPECT_TRUE(remote.compare(0, partial.size(), partial) == 0);
  EXPECT_EQ(engine.filesCopied(), 0u);
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_GE(writers.size(), 2u);  // the pieces came through several workers
  }
  engine.takeTraffic();
  o.afterChunk = nullptr;
  Engine again(o);
  pushJob(again.addShare(server().host(), "dl"), job("r40.bin", target + "/r40.bin"), false);
  ASSERT_TRUE(runQueue(again));
  EXPECT_TRUE(again.takeProblems().empty());
  EXPECT_TRUE(readFile(target + "/r40.bin") == remote);
  EXPECT_DOUBLE_EQ(again.takeTraffic(), static_cast<double>(remote.size() - partial.size()) / kMiB);
  EXPECT_EQ(again.filesCopied(), 1u);
}

}  // namespace
}  // namespace lanhaul
