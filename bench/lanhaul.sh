#!/usr/bin/env bash
# lanhaul against the Samba tools on one private loopback smbd, in one run:
#   one 2 GiB file:        lanhaul --get / smbclient get / smbget
#   200 files of 20 MiB:   lanhaul --get (five workers) / smbclient recursive mget
#   five shares of 20,000 entries: lanhaul --scan (five scan workers) /
#                          smbclient recursive ls of the shares one after another
# The server's files are sparse (no disk space, read from the page cache);
# downloads go to a scratch folder on tmpfs (/dev/shm; TMPDIR when there is
# none), emptied before every run. The tools take turns round by round, so
# that the machine's load falls on all of them alike.
# Usage: bench/lanhaul.sh [rounds, default 5]   (best and median reported)
# LANHAUL_BASELINE=OTHER/build/bin/lanhaul also runs another build of lanhaul
# in the same rounds (an earlier commit, to compare a change side by side).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-5}
bin="$top/build/bin/lanhaul"
[[ -x $bin && -x $top/build/bin/lanhaul-helper ]] ||
  { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
export LANHAUL_NO_DISCOVERY=1
work=$(mktemp -d "${TMPDIR:-/tmp}/lanhaul-bench-XXXXXX")
chmod 755 "$work"
if [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]]; then
  out=$(mktemp -d /dev/shm/lanhaul-bench-out-XXXXXX)
  into="tmpfs"
else
  out="$work/out"
  into="TMPDIR (no tmpfs at /dev/shm)"
fi
cleanup() {
  "$top/tools/smb-test-server.sh" stop "$work/srv" || true
  "$top/tools/smb-test-server.sh" stop "$work/srv-ls" || true
  rm -rf "$work" "$out"
}
trap cleanup EXIT
mkdir -p "$work"/{srv,srv-ls,data/bench/files} "$out"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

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

once() {  # seconds of one run of a command into an emptied output folder
  local t0 t1
  rm -rf "$out" && mkdir -p "$out"
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "failed: $*" >&2; exit 1; }
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
# Round by round, each command once in turn; then "best median" per command.
declare -A times
side_by_side() {  # side_by_side NAME1 CMD1 -- NAME2 CMD2 -- ...
  local -a names=() cmds=()
  local cur=""
  for arg in "$@"; do
    if [[ $arg == -- ]]; then cmds+=("$cur"); cur=""; continue; fi
    if [[ -z $cur && ${#names[@]} -eq ${#cmds[@]} ]]; then names+=("$arg"); cur=" "; continue; fi
    cur+=" $(printf '%q' "$arg")"
  done
  [[ -n $cur ]] && cmds+=("$cur")
  for ((r = 0; r < runs; r++)); do
    for i in "${!names[@]}"; do
      times[${names[$i]}]+="$(eval once "${cmds[$i]}") "
    done
  done
}
best() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -g | head -1; }
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate() { awk -v m="$1" -v s="$2" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

smbc() { smbclient -N -p "$port" "//$host/$1" -c "$2"; }
smbc_ls() { smbclient -N -p "$lsport" "//$host/$1" -c "$2"; }

# Warm the servers' page caches and samba-dcerpcd once.
smbc bench "get big.bin /dev/null" >/dev/null 2>&1
ls_warm() { for s in 1 2 3 4 5; do smbc_ls "ls$s" "recurse on; ls" >/dev/null 2>&1; done; }
ls_warm

base=${LANHAUL_BASELINE:-}
[[ -z $base || -x $base ]] || { echo "LANHAUL_BASELINE: $base is not a program" >&2; exit 1; }
# The baseline's turns, when there is one.
with_base() {  # with_base NAME CMD...: "-- NAME CMD..." or nothing
  [[ -n $base ]] && printf '%s\0' -- "$@"
  true
}
mapfile -d '' -t base_big < <(with_base b0_big "$base" --get "$url/bench/big.bin" "$out")
mapfile -d '' -t base_files < <(with_base b0_files "$base" --get "$url/bench/files" "$out")
side_by_side lh_big "$bin" --get "$url/bench/big.bin" "$out" -- \
  sc_big smbc bench "get big.bin $out/big.bin" -- \
  sg_big smbget -a -q -o "$out/big.bin" "$url/bench/big.bin" "${base_big[@]}"
side_by_side lh_files "$bin" --get "$url/bench/files" "$out" -- \
  sc_files smbc bench "prompt off; recurse on; lcd $out; mget files" "${base_files[@]}"
for k in lh_big sc_big sg_big lh_files sc_files; do printf -v "$k" '%s' "$(best "$k")"; done
for k in lh_big sc_big sg_big lh_files sc_files; do printf -v "${k}_med" '%s' "$(median "$k")"; done

ls_all() { for s in 1 2 3 4 5; do smbc_ls "ls$s" "recurse on; ls" || return 1; done; }
mkdir -p "$work/scan"
# Without a cache the walk must first list the machine's shares (an RPC
# through samba-dcerpcd); with the cache of an earlier run, as the program
# normally starts, the cached shares are scanned while the walk runs.
scan_cold() { rm -f "$work/scan/.orv_pc_cache" && (cd "$work/scan" && "$bin" --scan "$host:$lsport"); }
scan_cached() { (cd "$work/scan" && "$bin" --scan "$host:$lsport"); }
base_cached() { (cd "$work/scan" && "$base" --scan "$host:$lsport"); }
mapfile -d '' -t base_ls < <(with_base b0_ls base_cached)
side_by_side lh_ls_cold scan_cold -- lh_ls scan_cached -- sc_ls ls_all "${base_ls[@]}"
for k in lh_ls_cold lh_ls sc_ls; do printf -v "$k" '%s' "$(best "$k")"; done
for k in lh_ls_cold lh_ls sc_ls; do printf -v "${k}_med" '%s' "$(median "$k")"; done
entries=$(smbc_ls ls1 "recurse on; ls" 2>/dev/null | grep -cE '^  [^.]' || true)

printf 'loopback smbd (Samba %s), sparse files, downloads into %s, %d rounds side by side, %d cores, load %s before, %s after\n' \
  "$(smbd --version | sed 's/Version //')" "$into" "$runs" "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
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
printf 'medians: 2 GiB file lanhaul %s s, smbclient %s s, smbget %s s; 200 x 20 MiB lanhaul %s s, smbclient %s s\n' \
  "$lh_big_med" "$sc_big_med" "$sg_big_med" "$lh_files_med" "$sc_files_med"
printf 'medians: 5 x 20,000 entries lanhaul %s s (no cache %s s), smbclient %s s\n' \
  "$lh_ls_med" "$lh_ls_cold_med" "$sc_ls_med"
printf 'by medians: big file %sx smbclient, %sx smbget; many files %sx smbclient; listing %sx (no cache %sx)\n' \
  "$(ratio "$sc_big_med" "$lh_big_med")" "$(ratio "$sg_big_med" "$lh_big_med")" "$(ratio "$sc_files_med" "$lh_files_med")" \
  "$(ratio "$sc_ls_med" "$lh_ls_med")" "$(ratio "$sc_ls_med" "$lh_ls_cold_med")"
printf 'lanhaul vs smbclient (best runs): big file %sx, many files %sx, listing %sx (no cache %sx); vs smbget %sx (ls1 has %s entries)\n' \
  "$(ratio "$sc_big" "$lh_big")" "$(ratio "$sc_files" "$lh_files")" "$(ratio "$sc_ls" "$lh_ls")" \
  "$(ratio "$sc_ls" "$lh_ls_cold")" \
  "$(ratio "$sg_big" "$lh_big")" "$entries"
if [[ -n $base ]]; then
  printf 'baseline %s (best / median): 2 GiB file %s / %s s, 200 x 20 MiB %s / %s s, listing (cached) %s / %s s\n' \
    "$base" "$(best b0_big)" "$(median b0_big)" "$(best b0_files)" "$(median b0_files)" "$(best b0_ls)" "$(median b0_ls)"
fi
