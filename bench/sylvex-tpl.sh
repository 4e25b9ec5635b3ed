#!/usr/bin/env bash
# sylvex-tpl on a generated karaoke script, timed as a whole process with its
# peak memory: LINES lines of 12 syllables (default 5000); pass 0 writes one
# event per syllable, pass 1 runs a loop file 4 times per character, one event
# each (480,000 events at 5000 lines). A second run with 4 x LINES lines shows
# whether memory grows with the script. A minimal awk expander that writes
# the same number of events runs beside it as the peer.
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

# The peer: a minimal awk expander that writes the same number of events from
# the same script (one per syllable, four per character), with no template
# language, colour tracks or measurement: the floor for expanding lines. It
# writes to the file named by `out`, as sylvex-tpl writes out.ass.
cat >peer.awk <<'AWK'
function t(x,  h, m) { h = int(x / 3600); m = int((x - h * 3600) / 60); return sprintf("%d:%02d:%05.2f", h, m, x - h * 3600 - m * 60) }
/^Dialogue:/ {
  sub(/\r$/, "")
  split($0, f, ","); split(f[2], a, ":"); start = a[1] * 3600 + a[2] * 60 + a[3]
  text = $0; sub(/^([^,]*,){9}/, "", text)
  n = split(text, parts, /\{\\k/); pos = start; nchr = 0
  for (i = 2; i <= n; i++) {
    split(parts[i], kv, "}"); d = kv[1] / 100; syl = kv[2]
    printf "Dialogue: 1,%s,%s,Kara,,0000,0000,0000,,{\\pos(%d,40)}%s\r\n", t(pos), t(pos + d), 100 + nchr * 20, syl > out
    for (c = 1; c <= length(syl); c++)
      for (l = 0; l < 4; l++)
        printf "Dialogue: 2,%s,%s,Kara,,0000,0000,0000,,{\\move(%d,40,%d,80)\\fad(0,300)}%s\r\n", t(pos + d + l * 0.1), t(pos + d + 0.5 + l * 0.1), 100 + (nchr + c) * 20, 100 + (nchr + c) * 20 + (rand() - 0.5) * 40, substr(syl, c, 1) > out
    nchr += length(syl); pos += d
  }
}
AWK

best() {  # best OUTPUT CMD...: "seconds peak-KiB events bytes" of the best of 3 runs writing OUTPUT
  local output=$1 b= m=
  shift
  for _ in 1 2 3; do
    local t0=$EPOCHREALTIME
    /usr/bin/time -o time.txt -f '%M' "$@" </dev/null >/dev/null 2>&1 || true
    local t1=$EPOCHREALTIME t
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $b ]] || awk -v x="$t" -v y="$b" 'BEGIN { exit !(x < y) }'; then b=$t m=$(tail -1 time.txt); fi
  done
  echo "$b $m $(grep -c '^Dialogue:' "$output") $(stat -c %s "$output")"
}

printf '%-12s %-8s %-9s %-12s %-9s %s\n' tool lines seconds "peak KiB" events "output bytes"
for n in "$lines" $((lines * 4)); do
  script "$n" >in.ass
  read -r s kib ev bytes < <(best out.ass "$bin" in.ass)
  printf '%-12s %-8s %-9s %-12s %-9s %s\n' sylvex-tpl "$n" "$s" "$kib" "$ev" "$bytes"
  read -r s kib ev bytes < <(best peer.ass awk -v out=peer.ass -f peer.awk in.ass)
  printf '%-12s %-8s %-9s %-12s %-9s %s\n' "awk (peer)" "$n" "$s" "$kib" "$ev" "$bytes"
done
