// lanhaul/tests: a private smbd on a free loopback port for the tests of
// one test program, started on first use (tools/smb-test-server.sh) and
// stopped when the program ends. Its shares:
//   pub  (guest) nested folders, 300 small files in many/, UTF-8 and
//        Shift-JIS-looking names, a sparse 5 GiB file, an unreadable folder
//   dl   (guest) files for the download tests
//   sec  (login: testuser, see authFile())
//   hid$ (guest) a hidden administrative-looking share
//   odd$ (guest, hidden so that the walks do not report it) trees that
//        must be cut: loop/a and loop/b link to loop itself, chain/ is 71
//        folders deep
#pragma once

#include <cstdint>
#include <string>

#include "credentials.h"

namespace lanhaul::testing {

struct TestServer {
  std::string root;  // server folder; the shares are root + "/share/NAME"
  int port = 0;
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string sharePath(const std::string& name) const { return root + "/share/" + name; }
  std::string authFile() const { return root + "/srv/auth.txt"; }
  Credentials login() const;
};

// Starts the server on first call (a test failure when it cannot start).
const TestServer& server();

std::string helperPath();
std::string lanhaulPath();

// A fresh empty folder under TMPDIR, removed when the program ends.
std::string scratchDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
std::string randomBytes(std::size_t n, uint32_t seed);
// Sets a path's access and modification times (nanoseconds since 1970).
void setTimes(const std::string& path, int64_t atimeNs, int64_t mtimeNs);
int64_t mtimeNs(const std::string& path);
int64_t atimeNs(const std::string& path);

// Runs a shell command; its exit status, with standard output and error in *output.
int run(const std::string& command, std::string* output);

// The fixed times the test data carries, 100 ns aligned as SMB keeps them.
inline constexpr int64_t kTreeMtime = 1577934245123456700;  // 2020-01-02 03:04:05.1234567
inline constexpr int64_t kTreeAtime = 1600000000987654300;

}  // namespace lanhaul::testing
