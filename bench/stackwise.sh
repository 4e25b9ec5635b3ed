#!/usr/bin/env bash
# stackwise --stack on a generated script of N events (default 100000) with
# up to eight lines on screen at once, against `cat` copying the same file;
# then 10,000 and 50,000 lines with equal times and one 50 MB line.
# With STACKWISE_BASELINE=/path/to/an/older/stackwise the same script is
# stacked by that build too, alternating with this one, and the outputs are
# compared byte for byte.
# Usage: [STACKWISE_BASELINE=BIN] bench/stackwise.sh [events]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
n=${1:-100000}
bin="$top/build/bin/stackwise"
[[ -x $bin ]] || { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/in.ass" "$n" <<'PY'
import random, sys
path, n = sys.argv[1], int(sys.argv[2])
random.seed(7)
def t(ms):
    return "%d:%02d:%02d.%02d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000 // 10)
out = ["[Script Info]", "[V4+ Styles]",
       "Style: Default,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,0",
       "Style: Sign,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,8,10,10,10,0",
       "[Events]"]
words = "the boats come in at dawn and nets are heavy with light over harbour water".split()
start = 0
for i in range(n):
    start += random.randint(100, 700)
    text = " ".join(random.choice(words) for _ in range(random.randint(3, 30)))
    style = "Sign" if i % 10 == 0 else "Default"
    out.append("Dialogue: 0,%s,%s,%s,,0000,0000,0000,,%s" % (t(start), t(start + random.randint(800, 4000)), style, text))
open(path, "w", newline="\r\n").write("\n".join(out) + "\n")
PY

run() {  # best-of-3 wall seconds, user seconds of that run and peak KiB
  local b=
  for _ in 1 2 3; do
    local t0=$EPOCHREALTIME
    /usr/bin/time -o "$work/time" -f '%U %M' "$@" >/dev/null 2>&1
    local t1=$EPOCHREALTIME
    local t
    t="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$work/time")"
    if [[ -z $b ]] || awk -v x="${t%% *}" -v y="${b%% *}" 'BEGIN { exit !(x < y) }'; then b=$t; fi
  done
  echo "$b"
}

export SUITE_FONTCONFIG="$top/platform/text/fonts/fonts.conf"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "events: $n, input $(stat -c %s "$work/in.ass") bytes"
echo "cat:       $(run cat "$work/in.ass")  (wall s, user s, peak KiB)"
if [[ -n ${STACKWISE_BASELINE:-} ]]; then
  for round in 1 2 3; do
    echo "baseline:  $(run "$STACKWISE_BASELINE" --stack "$work/in.ass" "$work/base.ass" --off Sign)"
    echo "stackwise: $(run "$bin" --stack "$work/in.ass" "$work/out.ass" --off Sign)"
  done
  "$STACKWISE_BASELINE" --stack "$work/in.ass" "$work/base.ass" --off Sign
  "$bin" --stack "$work/in.ass" "$work/out.ass" --off Sign
  cmp "$work/base.ass" "$work/out.ass" && echo "same output bytes"
else
  echo "stackwise: $(run "$bin" --stack "$work/in.ass" "$work/out.ass" --off Sign)"
  "$bin" --stack "$work/in.ass" "$work/out.ass" --off Sign
fi

# Two hostile shapes: many lines shown at once with equal times (the sweep
# once walked every shown line for each joining one), and one 50 MB line
# (its word-wrapped layout once took gigabytes).
python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
head = ["[Script Info]",
        "Style: Default,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,0",
        "[Events]"]
for n in (10000, 50000):
    lines = head + ["Dialogue: 0,0:00:01.00,0:00:05.00,Default,,0000,0000,0000,,line %d" % i for i in range(n)]
    open("%s/same%d.ass" % (work, n), "w", newline="\r\n").write("\n".join(lines) + "\n")
random.seed(1)
words = "the boats come in at dawn and nets are heavy with light over harbour water".split()
text = " ".join(random.choice(words) for _ in range(50 * 1024 * 1024 // 5))
open("%s/long.ass" % work, "w", newline="\r\n").write(
    "\n".join(head + ["Dialogue: 0,0:00:01.00,0:00:05.00,Default,,0000,0000,0000,," + text]) + "\n")
PY
for f in same10000 same50000 long; do
  echo "$f: input $(stat -c %s "$work/$f.ass") bytes"
  echo "  cat:       $(run cat "$work/$f.ass")"
  echo "  stackwise: $(run "$bin" --stack "$work/$f.ass" "$work/out.ass")"
done
