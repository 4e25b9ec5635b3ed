#!/usr/bin/env bash
# sylvex-tpl side by side with the stock karaoke templater of the most used
# subtitle editor (its Lua kara-templater, run headless under LuaJIT by the
# peer kit's host shim), on the same work: N karaoke lines of 12 syllables,
# per syllable one event with \pos and a \t colour change, per character
# four events with \move and \fad, positions from measured widths (96 events
# a line). Wall time (median of alternating runs) and peak memory per side.
#
# Usage: bench/karatemplater.sh [lines...]       (default: 500 2000 5000)
# Environment:
#   KARATEMPLATER_KIT   the peer kit (gen.py, gen_ours.py, aegi_shim.lua);
#                       default /work/shared/peers/karatemplater
#   KARATEMPLATER_LUA   the editor's automation folder (autoload/, include/);
#                       default: unpacked from the distribution's package
#                       (apt-get download, nothing is installed)
#   SYLVEX_TPL          the program to time (default build/bin/sylvex-tpl)
#   RUNS                runs per side and size (default 5)
#   PIN                 the cores both sides run on, for taskset (default 2,3;
#                       empty: not pinned)
# Without the kit's generators nothing can run; without LuaJIT or the
# templater's files the peer side is skipped with a line saying why.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kit=${KARATEMPLATER_KIT:-/work/shared/peers/karatemplater}
runs=${RUNS:-5}
pin=${PIN-2,3}
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(500 2000 5000)
bin=${SYLVEX_TPL:-$top/build/bin/sylvex-tpl}
[[ -x $bin ]] || { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
[[ -f $kit/gen_ours.py && -f $kit/gen.py ]] || { echo "no peer kit at $kit (set KARATEMPLATER_KIT)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed for peak memory (tools/packages.txt: time)" >&2; exit 1; }
export SUITE_FONTCONFIG="$top/platform/text/fonts/fonts.conf"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The peer: its Lua files come from the distribution's package, unpacked here.
peer=""
lua=${KARATEMPLATER_LUA:-}
if ! command -v luajit >/dev/null; then
  peer="skipped: luajit is not installed"
elif [[ ! -f $kit/aegi_shim.lua ]]; then
  peer="skipped: no host shim in $kit"
elif [[ -z $lua ]]; then
  if (cd "$work" && apt-get download aegisub >/dev/null 2>&1 && dpkg-deb -x aegisub_*.deb aeg); then
    lua="$work/aeg/usr/share/aegisub/automation"
  else
    peer="skipped: the templater's package could not be fetched (set KARATEMPLATER_LUA)"
  fi
fi
[[ -n $peer || -f $lua/autoload/kara-templater.lua ]] || peer="skipped: no kara-templater.lua under $lua"
font=$(fc-match -f '%{file}' 'DejaVu Sans')

run() {  # run DIR CMD...: "seconds peak-KiB" of one run in DIR, on the pinned cores
  local dir=$1
  shift
  [[ -z $pin ]] || set -- taskset -c "$pin" "$@"
  local t0=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -o "$work/time.txt" -f '%M' "$@" </dev/null >/dev/null 2>&1) || true
  local t1=$EPOCHREALTIME
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$work/time.txt")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "sylvex-tpl: $bin"
echo "peer: ${peer:-kara-templater.lua from $lua, LuaJIT $(luajit -v | awk '{ print $2 }'), font $font}"
echo "$runs alternating runs per side; wall time median, peak resident memory; cores: ${pin:-not pinned}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-9s %-9s %-11s %-9s %-11s %s\n' lines events ours ours-peak peer peer-peak ratio
for n in "${sizes[@]}"; do
  ours="$work/ours$n"
  python3 "$kit/gen_ours.py" "$n" "$ours"
  python3 "$kit/gen.py" "$n" >"$work/peer$n.ass"
  : >"$work/o.txt"
  : >"$work/p.txt"
  for ((i = 0; i < runs; ++i)); do
    rm -f "$ours"/sizetable.txt "$ours"/sizetabley.txt  # appended to by every run
    run "$ours" "$bin" in.ass >>"$work/o.txt"
    [[ -n $peer ]] || run "$work" luajit "$kit/aegi_shim.lua" "$lua" "$font" "peer$n.ass" "peer$n.out.ass" >>"$work/p.txt"
  done
  events=$(grep -c '^Dialogue:' "$ours/out.ass" || true)
  os=$(cut -d' ' -f1 "$work/o.txt" | median)
  ok=$(cut -d' ' -f2 "$work/o.txt" | sort -n | tail -1)
  if [[ -z $peer ]]; then
    pe=$(grep -c '^Dialogue:' "$work/peer$n.out.ass" || true)
    [[ $pe == "$events" ]] || echo "note: the peer wrote $pe events, sylvex-tpl $events"
    ps=$(cut -d' ' -f1 "$work/p.txt" | median)
    pk=$(cut -d' ' -f2 "$work/p.txt" | sort -n | tail -1)
    printf '%-7s %-9s %-9s %-11s %-9s %-11s %s\n' "$n" "$events" "${os} s" "$((ok / 1024)) MiB" "${ps} s" \
      "$((pk / 1024)) MiB" "$(awk -v a="$ps" -v b="$os" 'BEGIN { printf "%.1fx", a / b }')"
  else
    printf '%-7s %-9s %-9s %-11s %s\n' "$n" "$events" "${os} s" "$((ok / 1024)) MiB" "peer $peer"
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
