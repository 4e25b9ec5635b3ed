// The lanhaul program's command line, run as a process against smbd, with
// network discovery off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <unistd.h>

#include "cache.h"
#include "test_server.h"

namespace lanhaul {
namespace {

using testing::server;

struct Result {
  int status;
  std::string output;
};

// Runs in a scratch folder, where a --scan writes its share cache.
Result lanhaul(const std::string& args, const std::string& env = "") {
  static const std::string cwd = testing::scratchDir();
  Result r;
  r.status = testing::run(
      "cd '" + cwd + "' && env LANHAUL_NO_DISCOVERY=1 " + env + " " + testing::lanhaulPath() + " " + args,
      &r.output);
  return r;
}

TEST(CliTest, ListsAndReportsErrorsPlainly) {
  const std::string h = server().host();
  testing::writeFile(server().root + "/wrong.auth", "username = testuser\npassword = not-this-one\n");
  struct Case {
    std::string args;
    int status;
    std::string shows;
  };
  const Case cases[] = {
      {"--list smb://" + h + "/pub/tree", 0, "              8  sub/two.txt\n"},
      {"--list smb://" + h + "/pub/big.bin", 0, "     5368709120  big.bin\n"},
      {"--list smb://" + h + "/pub", 1, "     5368709120  big.bin\n"},
      // An unreadable folder is marked, not shown as an empty one.
      {"--list smb://" + h + "/pub", 1, "              0  noread/  (access denied)\n"},
      {"--list smb://" + h + "/pub", 1, "lanhaul: cannot list noread/: access denied\n"},
      // Loops and the depth bound end the listing with a mark.
      {"--list 'smb://" + h + "/odd$'", 0, "  loop/a/  (a link back to a folder above)\n"},
      {"--list 'smb://" + h + "/odd$'", 0, "/d/  (more than 64 levels deep)\n"},
      {"--list smb://localhost:" + std::to_string(server().port) + "/pub/tree", 0, "  sub/two.txt\n"},
      {"--list http://" + h + "/pub", 2, "not an smb:// address"},
      {"--list smb://" + h, 2, "names no share"},
      {"--list smb://" + h + "/sec", 1, "login needed"},
      {"--auth " + server().root + "/wrong.auth --list smb://" + h + "/sec", 1, "login refused"},
      // A folder closed to a good login is not a refused login.
      {"--auth " + server().authFile() + " --list smb://" + h + "/pub/noread", 1,
       "cannot list smb://" + h + "/pub/noread: access denied\n"},
      {"--list smb://nosuchhost.invalid/pub", 1, "no such machine (the name does not resolve)"},
      // Names in messages are escaped like the listing's.
      {"--get 'smb://" + h + "/dl/m\x1B[2Jx\ny' " + testing::scratchDir(), 1, "/dl/m\\x1B[2Jx\\x0Ay: "},
      {"--auth " + server().authFile() + " --list smb://" + h + "/sec", 0, "s.txt"},
      {"--auth /nonexistent/auth --list smb://" + h + "/sec", 2, "cannot read the authentication file"},
      {"--list smb://127.0.0.1:1/pub", 1, "Connection refused"},
      {"--list smb://" + h + "/pub/missing", 1, "No such file"},
      {"--get smb://" + h + "/dl/missing " + testing::scratchDir(), 1, "cannot reach"},
      {"--get smb://" + h + "/dl/plain.txt", 2, "usage"},
      {"--bogus", 2, "unknown option --bogus"},
      {"--scan 127.0.0.1:1", 1, "no shares found on 127.0.0.1:1: Connection refused"},
      {"--auth " + server().root + "/wrong.auth --scan " + h, 1,
       "no shares found on " + h + ": login refused"},
  };
  for (const auto& c : cases) {
    const Result r = lanhaul(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(r.output.find('\x1B'), std::string::npos) << c.args << "\n" << r.output;
  }
  // Without a mode it is the window, which needs a display.
  const Result window = lanhaul(h, "DISPLAY=");
  EXPECT_EQ(window.status, 1) << window.output;
  EXPECT_NE(window.output.find("cannot open the display"), std::string::npos) << window.output;
}

TEST(CliTest, GetCopiesFilesAndFolders) {
  const std::string h = server().host();
  const std::string dir = testing::scratchDir() + "/into";
  const Result r = lanhaul("--get smb://" + h + "/dl/folder smb://" + h + "/dl/plain.txt " + dir);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");  // no progress when standard error is no terminal
  EXPECT_EQ(testing::readFile(dir + "/plain.txt"), "plain\n");
  EXPECT_EQ(testing::readFile(dir + "/folder/inner/c.txt"), "inner file\n");
  EXPECT_EQ(testing::mtimeNs(dir + "/folder"), testing::kTreeMtime);
  // A folder with links back to itself downloads once, with a note.
  const Result loop = lanhaul("--get 'smb://" + h + "/odd$/loop' " + dir);
  EXPECT_EQ(loop.status, 0) << loop.output;
  EXPECT_EQ(testing::readFile(dir + "/loop/f.txt"), "f");
  EXPECT_NE(loop.output.find("lanhaul: not downloaded: " + h + "/odd$/loop/a/: a link back"),
            std::string::npos)
      << loop.output;
  // A whole share goes into DIR/SHARE.
  const Result share = lanhaul("--get smb://" + h + "/sec " + dir + " --auth " + server().authFile());
  ASSERT_EQ(share.status, 0) << share.output;
  EXPECT_EQ(testing::readFile(dir + "/sec/s.txt"), "secret share\n");
}

// On a terminal (script(1) gives one) each running job has its line, and
// the totals end the run.
TEST(CliTest, GetShowsAProgressLinePerRunningJobOnATerminal) {
  const std::string h = server().host();
  const std::string dir = testing::scratchDir();
  Result tty;
  tty.status = testing::run("cd '" + dir + "' && script -qec \"env LANHAUL_NO_DISCOVERY=1 " + testing::lanhaulPath() +
                                " --get smb://" + h + "/dl/r40.bin smb://" + h + "/dl/r8.bin out\" /dev/null",
                            &tty.output);
  ASSERT_EQ(tty.status, 0) << tty.output;
  EXPECT_EQ(testing::readFile(dir + "/out/r8.bin"), testing::readFile(server().sharePath("dl") + "/r8.bin"));
  for (const char* job : {" | r40.bin", " | r8.bin"}) {
    EXPECT_NE(tty.output.find(job), std::string::npos) << job << "\n" << tty.output;
  }
  EXPECT_NE(tty.output.find("2 files, 48.0 MiB in "), std::string::npos) << tty.output;
}

TEST(CliTest, ScanWritesTheCacheAndNoPasswordShowsAnywhere) {
  const std::string dir = testing::scratchDir();
  const std::string password = server().login().password;
  ASSERT_FALSE(password.empty());
  // Run in the scratch folder: the cache goes to the current folder.
  Result scan;
  scan.status = testing::run("cd '" + dir + "' && env LANHAUL_NO_DISCOVERY=1 LANHAUL_HOSTS='" +
                                 server().host() + "' SUITE_LOG=debug " + testing::lanhaulPath() +
                                 " --auth " + server().authFile() + " --scan",
                             &scan.output);
  ASSERT_EQ(scan.status, 0) << scan.output;
  EXPECT_NE(scan.output.find("/pub  (306 files, 8 folders)"), std::string::npos) << scan.output;
  EXPECT_NE(scan.output.find("lanhaul: cannot list 127.0.0.1:"), std::string::npos) << scan.output;
  EXPECT_NE(scan.output.find("/sec  (1 files, 0 folders)"), std::string::npos) << scan.output;
  const std::string cache = testing::readFile(dir + "/.orv_pc_cache");
  EXPECT_EQ(parseCache(cache).size(), 3u);
  // Without a login the login share is marked, not shown as empty.
  const Result guest = lanhaul("--scan " + server().host());
  EXPECT_EQ(guest.status, 1) << guest.output;
  EXPECT_NE(guest.output.find("/sec  (login needed"), std::string::npos) << guest.output;
  // A wrong login is refused, not turned into a guest session.
  const std::string wrong = dir + "/wrong.auth";
  testing::writeFile(wrong, "username = testuser\npassword = Wr0ng-S3cret-Pw\n");
  const Result refused =
      lanhaul("--auth " + wrong + " --list smb://" + server().host() + "/sec", "SUITE_LOG=debug");
  EXPECT_EQ(refused.status, 1);
  for (const auto& [text, secret] : {std::pair{scan.output, password}, std::pair{cache, password},
                                     std::pair{refused.output, std::string("Wr0ng-S3cret-Pw")}}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// Run where the cache cannot be written, the scan says where and fails.
TEST(CliTest, ScanFailsNamingTheFolderWhenTheCacheCannotBeWritten) {
  const std::string dir = testing::scratchDir();
  ASSERT_EQ(::mkdir((dir + "/.orv_pc_cache").c_str(), 0755), 0);  // blocks the rename, even for root
  Result scan;
  scan.status = testing::run("cd '" + dir + "' && env LANHAUL_NO_DISCOVERY=1 " + testing::lanhaulPath() +
                                 " --scan " + server().host(),
                             &scan.output);
  EXPECT_EQ(scan.status, 1) << scan.output;
  EXPECT_NE(scan.output.find("/pub  ("), std::string::npos) << scan.output;
  const std::string where = std::filesystem::canonical(dir).string();
  EXPECT_NE(scan.output.find("lanhaul: cannot write the share cache .orv_pc_cache in the folder " + where + ": "),
            std::string::npos)
      << scan.output;
}

// The local side of --get: links planted in DIR, two sources for one path,
// a file system that takes no more data.
TEST(CliTest, GetNeverWritesOutsideDirNorMixesTwoSources) {
  const std::string h = server().host();
  const std::string outside = testing::scratchDir();
  const std::string dir = testing::scratchDir();
  ASSERT_EQ(::mkdir((outside + "/docsdir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((outside + "/new.txt").c_str(), (dir + "/plain.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/docsdir").c_str(), (dir + "/folder").c_str()), 0);
  const Result links = lanhaul("--get smb://" + h + "/dl/plain.txt smb://" + h + "/dl/folder " + dir);
  EXPECT_EQ(links.status, 1) << links.output;
  EXPECT_NE(links.output.find("symbolic link " + dir + "/plain.txt"), std::string::npos) << links.output;
  EXPECT_NE(links.output.find("symbolic link " + dir + "/folder"), std::string::npos) << links.output;
  EXPECT_NE(::access((outside + "/new.txt").c_str(), F_OK), 0);
  EXPECT_NE(::access((outside + "/docsdir/a.txt").c_str(), F_OK), 0);

  // m/same.bin of two shares.
  for (const char* share : {"dl", "hid"}) {
    ::mkdir((server().sharePath(share) + "/m").c_str(), 0755);
    testing::writeFile(server().sharePath(share) + "/m/same.bin", testing::randomBytes(3 << 20, share[0]));
  }
  const std::string into = testing::scratchDir();
  const Result mixed = lanhaul("--get smb://" + h + "/dl/m/same.bin smb://" + h + "/hid$/m/same.bin " + into);
  EXPECT_EQ(mixed.status, 1) << mixed.output;
  EXPECT_NE(mixed.output.find("already gets"), std::string::npos) << mixed.output;
  const std::string got = testing::readFile(into + "/same.bin");
  EXPECT_TRUE(got == testing::readFile(server().sharePath("dl") + "/m/same.bin") ||
              got == testing::readFile(server().sharePath("hid") + "/m/same.bin"));
}

// DIR is the user's: "." and ".." in it are fine.
TEST(CliTest, GetIntoTheCurrentOrTheParentFolder) {
  const std::string h = server().host();
  const std::string dir = testing::scratchDir();
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  std::string output;
  const std::string get = " && env LANHAUL_NO_DISCOVERY=1 " + testing::lanhaulPath() + " --get smb://" + h;
  ASSERT_EQ(testing::run("cd '" + dir + "/sub'" + get + "/dl/plain.txt .", &output), 0) << output;
  ASSERT_EQ(testing::run("cd '" + dir + "/sub'" + get + "/dl/folder ../", &output), 0) << output;
  EXPECT_EQ(testing::readFile(dir + "/sub/plain.txt"), "plain\n");
  EXPECT_EQ(testing::readFile(dir + "/folder/inner/c.txt"), "inner file\n");
}

// EFBIG under a file size limit (the program must not die of SIGXFSZ) and
// ENOSPC on a small tmpfs in a mount namespace of its own: one message, the
// run ends, the partial files are continued by the next run.
TEST(CliTest, GetEndsAtOnceWhenTheFileSystemTakesNoMore) {
  const std::string h = server().host();
  const std::string files = "smb://" + h + "/dl/r40.bin smb://" + h + "/dl/r8.bin smb://" + h + "/dl/folder ";
  struct Case {
    std::string name;
    std::string wrap;  // runs the command with the limit
    std::string says;
  };
  const std::vector<Case> cases = {
      {"ulimit -f", "ulimit -f 2048 && ", "File too large"},
      {"full tmpfs", "unshare -m sh -c 'mount -t tmpfs -o size=3m lanhaul-test DIR && exec \"$0\" \"$@\"' ",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    const std::string dir = testing::scratchDir();
    std::string probe;
    if (c.name == "full tmpfs" && (::geteuid() != 0 || testing::run("unshare -m true", &probe) != 0)) {
      std::printf("skipping the tmpfs case: no mount namespaces here\n");
      continue;
    }
    std::string wrap = c.wrap;
    if (const auto at = wrap.find("DIR"); at != std::string::npos) wrap.replace(at, 3, dir);
    Result r;
    r.status = testing::run("cd '" + dir + "' && " + wrap + "env LANHAUL_NO_DISCOVERY=1 " +
                                testing::lanhaulPath() + " --get " + files + dir,
                            &r.output);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
    std::size_t said = 0;
    for (std::size_t at = r.output.find(c.says); at != std::string::npos; at = r.output.find(c.says, at + 1))
      ++said;
    EXPECT_EQ(said, 1u) << c.name << "\n" << r.output;
    EXPECT_EQ(r.output.find("gave up"), std::string::npos) << c.name << "\n" << r.output;
    if (c.name != "ulimit -f") continue;  // the tmpfs went with its namespace
    const std::string partial = testing::readFile(dir + "/r40.bin");
    const std::string remote = testing::readFile(server().sharePath("dl") + "/r40.bin");
    EXPECT_LE(partial.size(), 2u << 20);
    EXPECT_TRUE(remote.compare(0, partial.size(), partial) == 0);
    const Result again = lanhaul("--get " + files + dir);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(testing::readFile(dir + "/r40.bin") == remote);
    EXPECT_EQ(testing::mtimeNs(dir + "/r8.bin"), testing::kTreeMtime);
  }
}

}  // namespace
}  // namespace lanhaul
