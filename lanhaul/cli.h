// lanhaul/cli: the lanhaul program's command line.
//   lanhaul [OPTIONS] [HOST[:PORT]...]      the window (lanhaul/window)
//   lanhaul [OPTIONS] --list smb://HOST[:PORT]/SHARE[/PATH]
//   lanhaul [OPTIONS] --get smb://HOST[:PORT]/SHARE/PATH... DIR
//   lanhaul [OPTIONS] --scan [HOST[:PORT]...]
// Options: --auth FILE (smbclient's -A format), --no-discovery.
// Exit status 0, 1 when something failed (a refused login, an unreachable
// host, a download given up), 2 for a bad command line or address.
#pragma once

namespace lanhaul {

int lanhaulMain(int argc, char** argv);

// The usage text of --help and of a bad command line.
const char* usageText();

}  // namespace lanhaul
