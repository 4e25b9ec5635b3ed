#!/usr/bin/env bash
# Random access to frames: framepin's FrameSource against FFMS2 on the same
# 1080p H.264 file with open groups of 250 frames (made here with ffmpeg once,
# into build/bench-data). Usage: bench/framepin_seek.sh [REQUESTS] [SEED]
#
# bench/framepin_seek.sh memory [CLIP]: the peak memory of `framepin
# --render` on an 8K 10-bit HEVC clip (made here once; or CLIP, of 40 frames
# or more) at the start, late in a group and at the end, and of the preview
# at 1280 x 720 after 30 steps back from the last frame (bench/framepin_play),
# beside ffmpeg decoding the same file.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data="$top/build/bench-data"
clip="$data/open_gop_1080p.mkv"
mkdir -p "$data"
if [ "${1:-}" = memory ]; then
  big=${2:-$data/hevc_8k_10bit.mkv}
  if [ ! -s "$big" ] && [ -z "${2:-}" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=7680x4320:rate=25:duration=1.6 -c:v libx265 \
      -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=none:keyint=20:bframes=3 "$big.part.mkv"
    mv "$big.part.mkv" "$big"
  fi
  cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
  cmake --build "$top/build" --target framepin framepin_play >/dev/null
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
  echo "| run | peak resident |"
  echo "|---|---|"
  for frame in 0 17 39; do
    kib=$(peak "$top/build/bin/framepin" --render "$big" "$top/examples/framepin/sign.ass" --line 0 \
      --frame "$frame" "$out/f.png")
    echo "| framepin --render, frame $frame | $((kib / 1024)) MiB |"
  done
  kib=$(FRAMEPIN_PLAY_STEPS=30 peak "$top/build/bin/framepin_play" "$big" 1 1280x720)
  echo "| preview at 1280 × 720, 30 steps back from the last frame | $((kib / 1024)) MiB |"
  kib=$(peak ffmpeg -nostdin -v error -i "$big" -f null -)
  echo "| peer: ffmpeg decode to null | $((kib / 1024)) MiB |"
  kib=$(peak ffmpeg -nostdin -v error -threads 1 -i "$big" -f null -)
  echo "| peer: ffmpeg decode to null, one thread | $((kib / 1024)) MiB |"
  exit 0
fi
if [ ! -s "$clip" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -x264-params open-gop=1:keyint=250:min-keyint=250:bframes=3:scenecut=0 -f matroska "$clip.part"
  mv "$clip.part" "$clip"
fi
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target framepin_seek >/dev/null
exec "$top/build/bin/framepin_seek" "$clip" "$@"
