#!/usr/bin/env bash
# bracketfix on a 1 GiB UTF-16LE file against `cat` reading the same file, in one run.
# Usage: bench/bracketfix.sh [size in MiB, default 1024]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mib=${1:-1024}
bin="$top/build/bin/bracketfix"
[[ -x $bin ]] || { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1 MiB of a Japanese subtitle script in UTF-16LE where every other line holds a
# broken bracket pair, repeated to the wanted size.
python3 - "$work/chunk" <<'PY'
import sys
lines = ("Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,\x81uこんにちは\x81vと言った。\n"
         "Dialogue: 0,0:00:03.00,0:00:05.00,Default,,0,0,0,,字幕の括弧を直します。\n")
unit = lines.encode("utf-16-le")
chunk = (unit * (1048576 // len(unit) + 1))[:1048576]
open(sys.argv[1], "wb").write(chunk)
PY
for ((i = 0; i < mib; i++)); do cat "$work/chunk"; done >"$work/pristine"
size=$(stat -c %s "$work/pristine")

best() {  # best-of-3 "seconds peak-KiB" of the command on FILE, copied from SOURCE first
  local src=$1 t b=
  shift
  for _ in 1 2 3; do
    cp "$src" "$work/f"
    cat "$work/f" >/dev/null  # the same warm page cache for every tool
    local t0=$EPOCHREALTIME
    /usr/bin/time -o "$work/time" -f '%M' "$@" "$work/f" >/dev/null 2>&1
    local t1=$EPOCHREALTIME
    t="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$work/time")"
    if [[ -z $b ]] || awk -v x="${t%% *}" -v y="${b%% *}" 'BEGIN { exit !(x < y) }'; then b=$t; fi
  done
  echo "$b"
}

cp "$work/pristine" "$work/repaired"
"$bin" "$work/repaired" >/dev/null
read -r cat_s cat_kb < <(best "$work/pristine" cat)
read -r fix_s fix_kb < <(best "$work/pristine" "$bin")
read -r clean_s clean_kb < <(best "$work/repaired" "$bin")
ratio() { awk -v a="$1" -v b="$cat_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf 'file size %d bytes, warm page cache, best of 3\n' "$size"
printf '%-34s %6s s  peak %6s KiB  %5s x cat\n' \
  "cat (read only)" "$cat_s" "$cat_kb" "1.00" \
  "bracketfix (a repair on every page)" "$fix_s" "$fix_kb" "$(ratio "$fix_s")" \
  "bracketfix (nothing to repair)" "$clean_s" "$clean_kb" "$(ratio "$clean_s")"
