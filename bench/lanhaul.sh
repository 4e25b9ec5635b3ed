#!/usr/bin/env bash
# lanhaul against the Samba tools on one private loopback smbd, in one run:
#   one 2 GiB file:        lanhaul --get / smbclient get / smbget
#   200 files of 20 MiB:   lanhaul --get (five workers) / smbclient recursive mget
#   five shares of 20,000 entries: lanhaul --scan (five scan workers) /
#                          smbclient recursive ls of the shares one after another
# The server's files are sparse (no disk space, read from the page cache);
# downloads go to a scratch folder under TMPDIR that is emptied after each run.
# Usage: bench/lanhaul.sh [runs per tool, default 5]   (best run reported)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-5}
bin="$top/build/bin/lanhaul"
[[ -x $bin && -x $top/build/bin/lanhaul-helper ]] ||
  { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
export LANHAUL_NO_DISCOVERY=1
work=$(mktemp -d "${TMPDIR:-/tmp}/lanhaul-bench-XXXXXX")
chmod 755 "$work"
cleanup() {
  "$top/tools/smb-test-server.sh" stop "$work/srv" || true
  "$top/tools/smb-test-server.sh" stop "$work/srv-ls" || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{srv,srv-ls,data/bench/files,out}

truncate -s 2G "$work/data/bench/big.bin"
for i in $(seq -w 1 200); do truncate -s 20M "$work/data/bench/files/f$i.bin"; done
python3 - "$work/data" <<'PY'
import os, sys
root = sys.argv[1]
# 100 folders of 199 files: 20,000 entries per share.
for s in range(1, 6):
    for d in range(100):
        folder = os.path.join(root, f"ls{s}", f"dir{d:03d}")
        os.makedirs(folder)
        for f in range(199):
            open(os.path.join(folder, f"file{f:03d}.txt"), "w").close()
PY
chmod -R a+rX "$work/data"
# The listing shares have a server of their own, so that a scan of that
# machine meets exactly the five shares that smbclient lists.
shares=()
for s in 1 2 3 4 5; do shares+=(--share "ls$s=$work/data/ls$s"); done
port=$("$top/tools/smb-test-server.sh" start "$work/srv" --share "bench=$work/data/bench")
lsport=$("$top/tools/smb-test-server.sh" start "$work/srv-ls" "${shares[@]}")
host=127.0.0.1
url="smb://$host:$port"

best() {  # best-of-N seconds of a command; the output folder is emptied before each run
  local b= t0 t1 t
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "failed: $*" >&2; exit 1; }
    t1=$EPOCHREALTIME
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $b ]] || awk -v x="$t" -v y="$b" 'BEGIN { exit !(x < y) }'; then b=$t; fi
  done
  rm -rf "$work/out" && mkdir -p "$work/out"
  echo "$b"
}
rate() { awk -v m="$1" -v s="$2" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

smbc() { smbclient -N -p "$port" "//$host/$1" -c "$2"; }
smbc_ls() { smbclient -N -p "$lsport" "//$host/$1" -c "$2"; }

# Warm the servers' page caches and samba-dcerpcd once.
smbc bench "get big.bin /dev/null" >/dev/null 2>&1
ls_warm() { for s in 1 2 3 4 5; do smbc_ls "ls$s" "recurse on; ls" >/dev/null 2>&1; done; }
ls_warm

lh_big=$(best "$bin" --get "$url/bench/big.bin" "$work/out")
sc_big=$(best smbc bench "get big.bin $work/out/big.bin")
sg_big=$(best smbget -a -q -o "$work/out/big.bin" "$url/bench/big.bin")

lh_files=$(best "$bin" --get "$url/bench/files" "$work/out")
sc_files=$(best smbc bench "prompt off; recurse on; lcd $work/out; mget files")

ls_all() { for s in 1 2 3 4 5; do smbc_ls "ls$s" "recurse on; ls" || return 1; done; }
mkdir -p "$work/scan"
# Without a cache the walk must first list the machine's shares (an RPC
# through samba-dcerpcd); with the cache of an earlier run, as the program
# normally starts, the cached shares are scanned while the walk runs.
scan_cold() { rm -f "$work/scan/.orv_pc_cache" && (cd "$work/scan" && "$bin" --scan "$host:$lsport"); }
scan_cached() { (cd "$work/scan" && "$bin" --scan "$host:$lsport"); }
lh_ls_cold=$(best scan_cold)
lh_ls=$(best scan_cached)
sc_ls=$(best ls_all)
entries=$(smbc_ls ls1 "recurse on; ls" 2>/dev/null | grep -cE '^  [^.]' || true)

printf 'loopback smbd (Samba %s), sparse files, best of %d runs, %d cores\n' \
  "$(smbd --version | sed 's/Version //')" "$runs" "$(nproc)"
printf '%-46s %8s s %8s MiB/s\n' \
  "2 GiB file: lanhaul --get" "$lh_big" "$(rate 2048 "$lh_big")" \
  "2 GiB file: smbclient get" "$sc_big" "$(rate 2048 "$sc_big")" \
  "2 GiB file: smbget" "$sg_big" "$(rate 2048 "$sg_big")" \
  "200 x 20 MiB: lanhaul --get (five workers)" "$lh_files" "$(rate 4000 "$lh_files")" \
  "200 x 20 MiB: smbclient recursive mget" "$sc_files" "$(rate 4000 "$sc_files")"
printf '%-46s %8s s %8s entries/s\n' \
  "5 x 20,000 entries: lanhaul --scan, no cache" "$lh_ls_cold" "$(rate 100000 "$lh_ls_cold")" \
  "5 x 20,000 entries: lanhaul --scan, cached" "$lh_ls" "$(rate 100000 "$lh_ls")" \
  "5 x 20,000 entries: smbclient recursive ls" "$sc_ls" "$(rate 100000 "$sc_ls")"
printf 'lanhaul vs smbclient: big file %sx, many files %sx, listing %sx (no cache %sx); vs smbget %sx (ls1 has %s entries)\n' \
  "$(ratio "$sc_big" "$lh_big")" "$(ratio "$sc_files" "$lh_files")" "$(ratio "$sc_ls" "$lh_ls")" \
  "$(ratio "$sc_ls" "$lh_ls_cold")" \
  "$(ratio "$sg_big" "$lh_big")" "$entries"
