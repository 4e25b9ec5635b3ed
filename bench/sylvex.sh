#!/usr/bin/env bash
# sylvex's three effects on a generated script, timed as a whole process with
# its peak memory: LINES pairs of a "japro" karaoke line (12 two-letter
# syllables, 24 characters) and an "engsub" translation (default 2000 pairs).
# Then BORDERLINE in sylvex-tpl: one statement per character of 28-pixel
# Arial, every outline pixel a particle line. Beside each run, the peer: a
# minimal awk expander that writes as many events per character of the same
# script (times and positions formatted, no fonts, no effect logic), the floor
# for a tool that expands lines into events.
# Usage: bench/sylvex.sh [lines]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lines=${1:-2000}
for b in sylvex sylvex-tpl; do
  [[ -x $top/build/bin/$b ]] || { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# sylvex works in its own folder: a copy runs beside its output.
cp "$top/build/bin/sylvex" "$top/build/bin/sylvex-tpl" .

python3 - "$lines" >in.ass <<'PY'
import sys
n = int(sys.argv[1])
print("[Script Info]\r\nPlayResX: 640\r\nPlayResY: 480\r\n\r\n[V4+ Styles]\r")
print("Style: japro,Arial,28,&H00FFFFFF,&H0000C0FF,&H00602010,&H80000000,0,0,0,0,100,100,0,0,1,2,0,5,10,10,10,0\r")
print("Style: engsub,Arial,22,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,20,0\r")
print("\r\n[Events]\r")
syl = ["ka", "ra", "mi", "no", "su", "to", "ha", "ne", "yo", "ri", "ku", "se"]
for i in range(n):
    s = i * 4.0
    h, m, sec = int(s // 3600), int(s % 3600 // 60), s % 60
    t = "".join("{\\k%d}%s" % (20 + j, syl[(i + j) % 12]) for j in range(12))
    for style, text in (("japro", t), ("engsub", "{\\k100}the words of line %d" % i)):
        print("Dialogue: 0,%d:%02d:%05.2f,%d:%02d:%05.2f,%s,,0000,0000,0000,,%s\r"
              % (h, m, sec, h, m, sec + 3.5, style, text))
PY

best() {  # best CMD...: "seconds peak-KiB" of the best of three runs
  local b= m=
  for _ in 1 2 3; do
    local t0=$EPOCHREALTIME
    /usr/bin/time -o time.txt -f '%M' "$@" >/dev/null 2>&1 || true
    local t1=$EPOCHREALTIME t
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $b ]] || awk -v x="$t" -v y="$b" 'BEGIN { exit !(x < y) }'; then b=$t m=$(tail -1 time.txt); fi
  done
  echo "$b s, peak $((m / 1024)) MiB"
}

chars=$((24 * lines))  # the japro characters of the script
cat >peer.awk <<'AWK'
function t(x,  h, m) { h = int(x / 3600); m = int((x - h * 3600) / 60); return sprintf("%d:%02d:%05.2f", h, m, x - h * 3600 - m * 60) }
/^Dialogue:/ && /,japro,/ {
  sub(/\r$/, ""); split($0, f, ","); split(f[2], a, ":"); start = a[1] * 3600 + a[2] * 60 + a[3]
  text = $0; sub(/^([^,]*,){9}/, "", text); gsub(/\{[^}]*\}/, "", text)
  for (c = 1; c <= length(text); c++)
    for (k = 0; k < per; k++)
      printf "Dialogue: 100,%s,%s,japro,OP,0000,0000,0000,,{\\an5\\move(%d,30,%d,%d)\\fad(100,100)}%s\r\n", t(start + c * 0.1), t(start + 3.5 + k * 0.01), 100 + c * 15, 100 + c * 15 + k, 30 + k, substr(text, c, 1)
}
AWK
peer() {  # peer EVENTS: about as many events, spread evenly over the characters
  local per=$((($1 + chars / 2) / chars))
  echo "$(best awk -v per="$per" -f peer.awk in.ass), $((per * chars)) events"
}

echo "| effect | lines | events | out.ass | time | awk peer, same events |"
echo "|---|---|---|---|---|---|"
for choice in 0 1 2; do
  name=$(sed -n "$((choice + 1))p" <<<$'Snowflocks\nInBump\nFontscale')
  r=$(best sh -c "printf '$choice\n' | ./sylvex in.ass")
  events=$(grep -c '^Dialogue:' out.ass)
  echo "| $name | $((2 * lines)) | $events | $(($(stat -c %s out.ass) / 1048576)) MB | $r | $(peer "$events") |"
done

# BORDERLINE: every character of the karaoke lines, the whole outline.
printf 'stylelock japro\nset flag "charwise"\nfontmatch use "auto"\n' >p0h.txt
printf 'borderpartxsc = 1\nborderpartysc = 1\nBORDERLINE (0, 1)\n' >p0.txt
r=$(best ./sylvex-tpl in.ass)
events=$(grep -c '_border,' out.ass)
echo "| BORDERLINE (sylvex-tpl) | $((2 * lines)) | $events | $(($(stat -c %s out.ass) / 1048576)) MB | $r | $(peer "$events") |"
