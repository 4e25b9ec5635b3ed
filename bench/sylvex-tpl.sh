#!/usr/bin/env bash
# sylvex-tpl on a generated karaoke script, timed as a whole process with its
# peak memory: LINES lines of 12 syllables (default 5000); pass 0 writes one
# event per syllable, pass 1 runs a loop file 4 times per character, one event
# each (480,000 events at 5000 lines). A second run with 4 x LINES lines shows
# whether memory grows with the script.
# Usage: bench/sylvex-tpl.sh [lines]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lines=${1:-5000}
bin="$top/build/bin/sylvex-tpl"
[[ -x $bin ]] || { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

script() {  # script N: a karaoke script of N lines of 12 two-letter syllables
  python3 - "$1" <<'PY'
import sys
n = int(sys.argv[1])
print("[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r")
print("Style: Kara,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,8,10,10,20,1\r")
print("\r\n[Events]\r")
syl = ["ka", "ra", "mi", "no", "su", "to", "ha", "ne", "yo", "ri", "ku", "se"]
for i in range(n):
    s = i * 4.0
    t = "".join("{\\k%d}%s" % (20 + j, syl[(i + j) % 12]) for j in range(12))
    h, m, sec = int(s // 3600), int(s % 3600 // 60), s % 60
    print("Dialogue: 0,%d:%02d:%05.2f,%d:%02d:%05.2f,Kara,,0000,0000,0000,,{\\1c&H0000FF&}{\\t(500,1500,\\1c&H00FF00&)}%s\r"
          % (h, m, sec, h, m, sec + 3.5, t))
PY
}

cd "$work"
printf '' >p0h.txt
cat >p0.txt <<'TPL'
"Dialogue: 1,"
time of tstart
","
time of tend
",Kara,,0000,0000,0000,,{\pos("
pos of 100 + nchr * 20
",40)}"
COLORING_OFF (1, tstart)
insert text
"
"
TPL
printf 'set flag "charwise"\n' >p1h.txt
printf 'loopfile "c.txt" 4\n' >p1.txt
cat >c.txt <<'TPL'
"Dialogue: 2,"
time of tend + loopvar * 0.1
","
time of tend + 0.5 + loopvar * 0.1
",Kara,,0000,0000,0000,,{\move("
pos of 100 + nchr * 20
",40,"
pos of 100 + nchr * 20 + (rand - 0.5) * 40
",80)\fad(0,300)}"
insert text
"
"
TPL

run() {  # run N: "seconds peak-KiB events" of sylvex-tpl on N lines, best of 3
  script "$1" >in.ass
  local b=
  for _ in 1 2 3; do
    local t0=$EPOCHREALTIME
    /usr/bin/time -o time.txt -f '%M' "$bin" in.ass </dev/null >/dev/null 2>&1 || true
    local t1=$EPOCHREALTIME
    local t
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $b ]] || awk -v x="$t" -v y="$b" 'BEGIN { exit !(x < y) }'; then b=$t; fi
  done
  echo "$b $(tail -1 time.txt) $(grep -c '^Dialogue:' out.ass) $(stat -c %s out.ass)"
}

printf '%-8s %-9s %-12s %-9s %s\n' lines seconds "peak KiB" events "out.ass bytes"
for n in "$lines" $((lines * 4)); do
  read -r s kib ev bytes < <(run "$n")
  printf '%-8s %-9s %-12s %-9s %s\n' "$n" "$s" "$kib" "$ev" "$bytes"
done
