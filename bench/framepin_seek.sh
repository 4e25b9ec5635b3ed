#!/usr/bin/env bash
# Random access to frames: framepin's FrameSource against FFMS2 on the same
# 1080p H.264 file with open groups of 250 frames (made here with ffmpeg once,
# into build/bench-data). Usage: bench/framepin_seek.sh [REQUESTS] [SEED]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data="$top/build/bench-data"
clip="$data/open_gop_1080p.mkv"
mkdir -p "$data"
if [ ! -s "$clip" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -x264-params open-gop=1:keyint=250:min-keyint=250:bframes=3:scenecut=0 -f matroska "$clip.part"
  mv "$clip.part" "$clip"
fi
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target framepin_seek >/dev/null
exec "$top/build/bin/framepin_seek" "$clip" "$@"
