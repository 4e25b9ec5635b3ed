/*
 * Fills a temporary folder with test shares and runs one smbd on it for the life of the test
 * program, next to small file, time and shell helpers. The first server() call runs
 * Server::start(), which makes the root, populates the shares, notes the server folder in a record
 * file and only then calls the start script. The destructor of the static Server stops smbd and
 * removes the folder at program exit. Tests compare listings with the names, sizes and times
 * written here, so a change to the data changes what they must expect.
 */
#include "test_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

namespace lanhaul::testing {
namespace {

// An empty TMPDIR counts as unset and also gives /tmp.
std::string tmpRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::string script() {
  return std::string(SUITE_SOURCE_DIR) + "/../tools/smb-test-server.sh";
}

// Remembers the folders scratchDir() made; the single static instance deletes them when the
// program ends.
struct Scratch {
  std::vector<std::string> dirs;
  ~Scratch() {
    for (const auto& d : dirs) std::system(("rm -rf -- '" + d + "'").c_str());
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void mkdirs(const std::string& path) {
  std::system(("mkdir -p -- '" + path + "'").c_str());
}

// Writes each share's content first and sets permissions at the end, because a folder closed too
// early could no longer be filled by an ordinary user. The pub sizes add up to the total that the
// scan test checks.
void populate(const std::string& share) {
  const std::string pub = share + "/pub";
  mkdirs(pub + "/tree/sub");
  mkdirs(pub + "/many");
  mkdirs(pub + "/noread");
  mkdirs(pub + "/deep/a/b/c");
  writeFile(pub + "/hello.txt", "hello\n");
  writeFile(pub + "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "nihongo");  // 日本語.txt
  writeFile(pub + "/\x93\xfa\x96\x7b.txt", "sjis");                         // 日本 in Shift-JIS bytes
  writeFile(pub + "/tree/one.txt", "one\n");
  writeFile(pub + "/tree/sub/two.txt", "two two\n");
  writeFile(pub + "/deep/a/b/c/leaf.txt", "leaf");
  writeFile(pub + "/noread/secret.txt", "hidden");
  // File i holds i bytes, from an empty f0000.dat to 299 bytes in f0299.dat, 44850 in all.
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/many/f%04d.dat", i);
    writeFile(pub + name, std::string(static_cast<std::size_t>(i), 'x'));
  }
  const int fd = ::open((pub + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ::ftruncate(fd, int64_t{5} << 30);  // sparse: takes no disk space
    ::close(fd);
  }

  const std::string dl = share + "/dl";
  mkdirs(dl + "/folder/inner");
  writeFile(dl + "/folder/a.txt", "first file\n");
  writeFile(dl + "/folder/b.bin", randomBytes(200000, 7));
  writeFile(dl + "/folder/inner/c.txt", "inner file\n");
  writeFile(dl + "/r8.bin", randomBytes(8 << 20, 8));
  writeFile(dl + "/r40.bin", randomBytes(40 << 20, 40));
  writeFile(dl + "/plain.txt", "plain\n");
  // Comes after the writes to dl, since creating an entry in a folder moves that folder's
  // modification time. r40.bin is not in the list and keeps the time it was written.
  for (const char* p : {"/folder/a.txt", "/folder/b.bin", "/folder/inner/c.txt", "/folder/inner", "/folder",
                        "/r8.bin", "/plain.txt"}) {
    setTimes(dl + p, kTreeAtime, kTreeMtime);
  }

  mkdirs(share + "/sec");
  writeFile(share + "/sec/s.txt", "secret share\n");
  mkdirs(share + "/hid");
  writeFile(share + "/hid/h.txt", "h");

  // Trees a listing must cut: two links back to their own folder (Samba
  // follows them, 2^40 entries), a chain deeper than the 64-level bound, and
  // a name with terminal control characters.
  const std::string odd = share + "/odd";
  mkdirs(odd + "/loop");
  writeFile(odd + "/loop/f.txt", "f");
  ::symlink(".", (odd + "/loop/a").c_str());
  ::symlink(".", (odd + "/loop/b").c_str());
  std::string chain = odd + "/chain";
  for (int i = 0; i < 70; ++i) chain += "/d";
  mkdirs(chain);
  writeFile(chain + "/bottom.txt", "b");
  writeFile(odd + "/esc\x1B[31mred.txt", "red");
  // Must come before the chmod calls below: a+rX opens everything to other users, and would make
  // noread readable again if it ran after the mode was set to 0.
  std::system(("chmod -R a+rX '" + share + "'").c_str());
  ::chmod((pub + "/noread").c_str(), 0);
  ::chmod((pub + "/tree").c_str(), 0755);
}

// An empty root means no folder was made and there is nothing to undo. A start that fails later
// leaves root set, so the destructor still cleans up, while started stays false.
struct Server {
  TestServer info;
  std::string record;
  bool started = false;

  void start() {
    std::string tmpl = tmpRoot() + "/lanhaul-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      ADD_FAILURE() << "mkdtemp under " << tmpRoot();
      return;
    }
    info.root = tmpl;
    // smbd reads the shares as the guest account or the mapped user, who
    // must be able to pass through every folder above them.
    ::chmod(info.root.c_str(), 0755);
    // Climbs one folder at a time: /tmp/lanhaul-test-abc, then /tmp, then "/", whose length of 1
    // ends the loop unchecked. The execute bit for others is what lets another account pass
    // through a folder.
    for (std::string up = info.root; up.size() > 1;
         up = up.substr(0, std::max<std::size_t>(up.rfind('/'), 1))) {
      struct stat st {};
      if (::stat(up.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
        ADD_FAILURE() << "smbd's guest account cannot pass through " << up << " (TMPDIR=" << tmpRoot()
                      << "); use a TMPDIR that other users can enter";
        return;
      }
    }
    mkdirs(info.root + "/srv");
    populate(info.root + "/share");
    // Noted before the start, so that a crash of this program still lets the
    // test command's clean-up stop the server.
    const std::string records = LANHAUL_TEST_RECORDS;
    mkdirs(records);
    // Named by process id, so test programs running side by side keep separate records.
    record = records + "/" + std::to_string(::getpid());
    writeFile(record, info.root + "/srv");
    std::string out;
    const std::string s = info.root + "/share/";
    // The single quotes around hid$ and odd$ keep the shell from treating the dollar sign as its
    // own.
    const int rc =
        run(script() + " start '" + info.root + "/srv' --share pub=" + s + "pub --share dl=" + s + "dl" +
                " --share 'hid$'=" + s + "hid --share 'odd$'=" + s + "odd --login-share sec=" + s + "sec",
            &out);
    if (rc != 0) {
      ADD_FAILURE() << "the test server did not start: " << out;
      return;
    }
    // run() mixes standard error into the output, so text printed ahead of the port makes atoi
    // return 0, and the server then counts as not started.
    info.port = std::atoi(out.c_str());
    started = info.port > 0;
  }

  // Stops smbd before deleting the folder that it serves. The record goes last, so it is still
  // there if the program dies during the steps before.
  ~Server() {
    if (info.root.empty()) return;
    std::string out;
    run(script() + " stop '" + info.root + "/srv'", &out);
    std::system(("rm -rf -- '" + info.root + "'").c_str());
    if (!record.empty()) ::unlink(record.c_str());
  }
};

}  // namespace

Credentials TestServer::login() const {
  Credentials c;
  std::string error;
  readAuthFile(authFile(), &c, &error);
  return c;
}

// call_once runs start() a single time even with several threads. A failed start is not tried
// again; each later call adds a test failure and returns info as start() left it.
const TestServer& server() {
  static Server s;
  static std::once_flag once;
  std::call_once(once, [] { s.start(); });
  if (!s.started) ADD_FAILURE() << "no test server";
  return s.info;
}

std::string helperPath() {
  return std::string(SUITE_BIN_DIR) + "/lanhaul-helper";
}
std::string lanhaulPath() {
  return std::string(SUITE_BIN_DIR) + "/lanhaul";
}

// Returns an empty string when the folder cannot be made.
std::string scratchDir() {
  std::string tmpl = tmpRoot() + "/lanhaul-scratch-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return "";
  scratch().dirs.push_back(tmpl);
  return tmpl;
}

// Reads to the end of the stream without asking for a size, so it also works on /proc files, which
// report size 0. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The standard fixes the mt19937 sequence, so the same length and seed give the same bytes on
// every run; a test can make them again instead of storing them.
std::string randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Splits nanoseconds into whole seconds and a rest: kTreeMtime becomes 1577934245 s and 123456700
// ns.
void setTimes(const std::string& path, int64_t atimeNs, int64_t mtimeNs) {
  struct timespec ts[2] = {
      {static_cast<time_t>(atimeNs / 1000000000), static_cast<long>(atimeNs % 1000000000)},
      {static_cast<time_t>(mtimeNs / 1000000000), static_cast<long>(mtimeNs % 1000000000)}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Joins seconds and nanoseconds again, the inverse of setTimes(). A failed stat leaves the zeroed
// struct, so the result is 0.
int64_t mtimeNs(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

int64_t atimeNs(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return int64_t{st.st_atim.tv_sec} * 1000000000 + st.st_atim.tv_nsec;
}

// Gives 128 plus the signal number when a signal ended the shell, as shells themselves do: SIGKILL
// (9) gives 137. A failed popen gives -1.
int run(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace lanhaul::testing
