#!/usr/bin/env bash
# Tracking speed: `framepin --track` following a 64 x 64 patch over 1,000
# frames of a 1920 x 1080 H.264 clip at 25 fps (made here with ffmpeg once,
# into build/bench-data), decoding included, pinned to two cores; beside it
# ffmpeg decoding the same file to null on the same two cores. Best of three
# runs each. Usage: bench/framepin_track.sh [RUNS]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
data="$top/build/bench-data"
clip="$data/track_1080p.mkv"
mkdir -p "$data"
if [ ! -s "$clip" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "nullsrc=s=64x64,geq=lum='random(1)*255':cb=128:cr=128,gblur=sigma=1" \
    -frames:v 1 "$data/track_patch.png"
  # The patch moves one pixel right and half a pixel down a frame over
  # ffmpeg's test pattern.
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=40 \
    -loop 1 -i "$data/track_patch.png" \
    -filter_complex "[0][1]overlay=x='400+n':y='300+n/2':shortest=1" -frames:v 1000 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 250 -f matroska "$clip.part"
  mv "$clip.part" "$clip"
fi
script="$data/track_1080p.ass"
printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:00.00,0:00:39.96,Default,,0,0,0,,Sign\n' > "$script"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target framepin >/dev/null
# Index the clip once, so both sides start from a file in the page cache.
"$top/build/bin/framepin" --keyframes "$script" --line 0 >/dev/null
best() {  # best wall time in seconds of "$@", run $runs times
  local b="" t
  for _ in $(seq "$runs"); do
    /usr/bin/time -f %e -o "$data/track_time" taskset -c 0,1 "$@" >/dev/null 2>&1
    t=$(tail -1 "$data/track_time")
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
track=$(best "$top/build/bin/framepin" --track "$clip" "$script" --line 0 --from 0 --to 999 \
  --region 400,300,64,64 "$data/track_out.ass")
decode=$(best ffmpeg -nostdin -v error -threads 2 -i "$clip" -f null -)
"$top/build/bin/framepin" --track "$clip" "$script" --line 0 --from 0 --to 999 --region 400,300,64,64 \
  "$data/track_out.ass"
last=$("$top/build/bin/framepin" --keyframes "$data/track_out.ass" --line 0 | tail -1)
awk -v t="$track" -v d="$decode" -v last="$last" 'BEGIN {
  printf "framepin --track, 1000 frames: %.2f s, %.0f frames/s (%.1fx 25 fps)\n", t, 1000 / t, 1000 / t / 25
  printf "ffmpeg decode to null:          %.2f s, %.0f frames/s (%.1fx 25 fps)\n", d, 1000 / d, 1000 / d / 25
  printf "last keyframe (the line started at the script centre, 960,540): %s\n", last
}'
