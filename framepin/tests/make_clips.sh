#!/bin/sh
# Makes the small test clips of the frame source into $1 (once: a stamp file
# holding this script's checksum says they are up to date).
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
sum=$(cksum < "$here/make_clips.sh")
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$sum" ]; then exit 0; fi
mkdir -p "$out"
rm -f "$out/.stamp"
ff() { ffmpeg -nostdin -v error -y "$@"; }
src25="-f lavfi -i testsrc2=size=320x240:rate=25:duration=4"
srcntsc="-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=4"
# H.264 with open groups and B-frames, no scene cuts: keyframes only every 40.
open_gop="-c:v libx264 -preset ultrafast -pix_fmt yuv420p -x264-params open-gop=1:keyint=40:bframes=3:scenecut=0"
ff $src25 $open_gop "$out/h264_open_gop.mkv"
ff $srcntsc $open_gop "$out/h264_open_gop_ntsc.mkv"
ff $src25 -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 40 "$out/h264_bframes.mp4"
ff $srcntsc -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 40 "$out/h264_bframes_ntsc.mp4"
ff $src25 -c:v mpeg4 -bf 2 -g 30 -vtag XVID "$out/mpeg4_bframes.avi"
ff $src25 -c:v mjpeg -q:v 5 "$out/mjpeg.avi"
# A red block in the top left corner of a white picture: which way is up.
ff -f lavfi -i "color=c=white:s=320x240:d=1:r=25,drawbox=x=0:y=0:w=80:h=60:color=red:t=fill" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$out/orientation.mkv"
# What a straight decode by ffmpeg itself gives, frame by frame, as BGRA.
for clip in h264_open_gop.mkv h264_open_gop_ntsc.mkv h264_bframes.mp4 h264_bframes_ntsc.mp4 \
            mpeg4_bframes.avi mjpeg.avi; do
  ff -i "$out/$clip" -map 0:v:0 -fps_mode passthrough -pix_fmt bgra -f framemd5 "$out/$clip.framemd5"
done
# Damaged and wrong inputs.
size=$(wc -c < "$out/h264_open_gop.mkv")
head -c $((size / 2)) "$out/h264_open_gop.mkv" > "$out/truncated.mkv"
size=$(wc -c < "$out/h264_bframes.mp4")
head -c $((size / 2)) "$out/h264_bframes.mp4" > "$out/truncated.mp4"
printf 'Just some notes,\nnot a video at all.\n' > "$out/notes.txt"
printf 'Just some notes,\nnot a video at all.\n' > "$out/notes.avi"
printf 'AviSource("%s")\n' "$out/mjpeg.avi" > "$out/clip.avs"
echo "$sum" > "$out/.stamp"
