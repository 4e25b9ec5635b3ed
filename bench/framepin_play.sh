#!/usr/bin/env bash
# framepin playback at 1080p: the preview's render path (bench/framepin_play)
# against ffmpeg decoding the same clip to null, plain and converted to BGRA,
# on the whole machine and on two cores (a small machine: taskset, two
# llvmpipe threads); the view at the clip's size and at 1280x720.
# Usage: bench/framepin_play.sh [seconds of clip, default 10]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
bin="$top/build/bin/framepin_play"
[[ -x $bin ]] || { echo "build first: cmake -S . -B build -G Ninja && cmake --build build" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/framepin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

clip=$work/clip1080.mkv
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=s=1920x1080:r=25" -t "$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$clip"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
echo "clip: 1920x1080 H.264, 25 fps, $frames frames"

peer() {  # peer LABEL [taskset...] -- ffmpeg options: best of 3, frames per second
  local label=$1 best=
  shift
  for _ in 1 2 3; do
    local t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    local t1=$EPOCHREALTIME
    local t
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $best ]] || awk -v x="$t" -v y="$best" 'BEGIN { exit !(x < y) }'; then best=$t; fi
  done
  awk -v f="$frames" -v t="$best" -v l="$label" 'BEGIN { printf "%s: %.1f frames/s = %.2fx the clip rate\n", l, f / t, f / t / 25 }'
}

ours() {  # ours [pin...]: the view at the clip's size and at 1280x720
  "$@" "$bin" "$clip" 4
  "$@" "$bin" "$clip" 2 1280x720
}

echo "== whole machine ($(nproc) cores)"
unset LP_NUM_THREADS
peer "peer ffmpeg decode to null" ffmpeg -nostdin -i "$clip" -f null -
peer "peer ffmpeg decode + BGRA to null" ffmpeg -nostdin -i "$clip" -vf format=bgra -f null -
unset FRAMEPIN_DECODER_THREADS
ours
FRAMEPIN_DECODER_THREADS=1 ours

echo "== two cores (taskset -c 0,1, LP_NUM_THREADS=2)"
export LP_NUM_THREADS=2
peer "peer ffmpeg decode to null, 2 threads" taskset -c 0,1 ffmpeg -nostdin -threads 2 -i "$clip" -f null -
peer "peer ffmpeg decode + BGRA to null, 2 threads" taskset -c 0,1 ffmpeg -nostdin -threads 2 -i "$clip" \
  -vf format=bgra -f null -
FRAMEPIN_DECODER_THREADS=1 ours taskset -c 0,1
