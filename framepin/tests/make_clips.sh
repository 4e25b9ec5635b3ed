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

# The kinds of file people really have, a few frames each (the list below
# gets a reference decode too).
small="-f lavfi -i testsrc2=size=160x120:rate=25:duration=2"
refs=""
# Cut with -c copy after the start: an edit list, the leading packets marked
# discard (decoded as references, never shown).
ff $small -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 3 -g 30 "$out/src_h264.mp4"
ff $small -c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none:keyint=30:bframes=3 \
  "$out/src_hevc.mp4"
ff $small -c:v mpeg4 -bf 2 -g 30 "$out/src_mpeg4.mp4"
ff -ss 0.8 -i "$out/src_h264.mp4" -c copy "$out/editlist_h264.mp4"
ff -ss 0.8 -i "$out/src_hevc.mp4" -c copy "$out/editlist_hevc.mp4"
ff -ss 1.3 -i "$out/src_hevc.mp4" -c copy "$out/editlist_hevc.mov"
ff -ss 0.7 -i "$out/src_mpeg4.mp4" -c copy "$out/editlist_mpeg4.mp4"
ff -ss 0.5 -i "$out/src_h264.mp4" -c copy "$out/editlist_h264.mkv"
refs="$refs editlist_h264.mp4 editlist_hevc.mp4 editlist_hevc.mov editlist_mpeg4.mp4 editlist_h264.mkv"
# Transport streams cut at a 188-byte boundary in the middle of a group:
# pictures at the start whose references are gone.
cut_ts() {  # source, share (percent) cut off the front, result
  size=$(wc -c < "$1")
  tail -c +$((size * $2 / 100 / 188 * 188 + 1)) "$1" > "$3"
}
ff $small -c:v libx264 -preset ultrafast -bf 2 -g 30 -f mpegts "$out/src_h264.ts"
ff $small -c:v libx264 -preset ultrafast -x264-params open-gop=1:keyint=20:bframes=3:scenecut=0 \
  -f mpegts "$out/src_h264_open.ts"
ff $small -c:v mpeg2video -bf 2 -g 12 -f mpegts "$out/src_mpeg2.ts"
ff $small -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25 -f mpegts "$out/src_hevc.ts"
cut_ts "$out/src_h264.ts" 33 "$out/midgop_h264.ts"
cut_ts "$out/src_h264_open.ts" 41 "$out/midgop_h264_open.ts"
cut_ts "$out/src_mpeg2.ts" 30 "$out/midgop_mpeg2.ts"
cut_ts "$out/src_mpeg2.ts" 57 "$out/midgop_mpeg2_b.ts"
cut_ts "$out/src_hevc.ts" 20 "$out/midgop_hevc.ts"
# The whole open-group stream too: H.264 after start codes, with B-pyramids.
refs="$refs midgop_h264.ts midgop_h264_open.ts midgop_mpeg2.ts midgop_mpeg2_b.ts midgop_hevc.ts src_h264_open.ts"
# Transport streams joined end to end: the clock starts again at the seam.
ff $small -vf hflip -c:v mpeg2video -bf 2 -g 12 -f mpegts "$out/src_mpeg2_flipped.ts"
cat "$out/src_h264.ts" "$out/src_h264_open.ts" > "$out/joined_h264.ts"
cat "$out/src_mpeg2.ts" "$out/src_mpeg2_flipped.ts" "$out/src_mpeg2.ts" > "$out/joined_mpeg2.ts"
refs="$refs joined_h264.ts joined_mpeg2.ts"
# MPEG program streams: the last picture comes out of the drained decoder
# without a time.
ff $small -c:v mpeg2video -bf 2 -g 12 "$out/program_mpeg2.mpg"
ff $small -c:v mpeg1video -bf 2 -g 15 "$out/program_mpeg1.mpg"
ff $small -c:v mpeg2video -bf 2 -g 12 -f vob "$out/program_mpeg2.vob"
refs="$refs program_mpeg2.mpg program_mpeg1.mpg program_mpeg2.vob"
# Tiny and odd sizes, several chroma layouts and depths.
tiny() {  # size, encoder options, result
  ff -f lavfi -i testsrc2=size=64x64:rate=25:duration=0.4 -s "$1" $2 "$out/$3"
  refs="$refs $3"
}
tiny 2x2 "-c:v ffv1 -pix_fmt yuv420p" tiny_2x2_ffv1.mkv
tiny 8x8 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p" tiny_8x8_h264.mp4
tiny 2x64 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p" tiny_2x64_h264.mkv
tiny 8x8 "-c:v mjpeg -pix_fmt yuvj420p" tiny_8x8_mjpeg.avi
tiny 1x1 "-c:v ffv1 -pix_fmt yuv444p" tiny_1x1_ffv1.mkv
tiny 3x5 "-c:v ffv1 -pix_fmt yuv422p" tiny_3x5_ffv1.mkv
tiny 5x3 "-c:v ffv1 -pix_fmt bgr0" tiny_5x3_rgb.mkv
tiny 330x240 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p" odd_330x240_h264.mp4
tiny 426x240 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p10le" odd_426x240_h264_10bit.mkv
tiny 362x202 "-c:v libx265 -preset ultrafast -pix_fmt yuv422p -x265-params log-level=none" odd_362x202_hevc422.mkv
tiny 35x17 "-c:v rawvideo -pix_fmt rgb24" odd_35x17_raw.avi
# Other containers and codecs, for breadth.
ff $small -c:v libtheora -g 12 "$out/other_theora.ogv"
ff $small -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 12 "$out/other_vp9.webm"
ff $small -c:v libx264 -preset ultrafast -bf 2 -g 10 "$out/other_h264.flv"
ff $small -c:v mpeg4 -bf 2 -g 12 "$out/other_mpeg4.nut"
ff $small -c:v libx264 -preset ultrafast -bf 3 -g 25 -movflags frag_keyframe+empty_moov "$out/other_fragmented.mp4"
ff $small -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 20 "$out/src_vp9.mp4"
ff -ss 1.1 -i "$out/src_vp9.mp4" -c copy "$out/editlist_vp9.mp4"
# MPEG-2 and MPEG-4 with B-frames in Matroska: the file has no decode
# times, and those libavformat derives change after a seek.
ff $small -c:v mpeg2video -bf 2 -g 12 "$out/mkv_mpeg2_bframes.mkv"
ff $small -c:v mpeg4 -bf 2 -g 12 "$out/mkv_mpeg4_bframes.mkv"
refs="$refs mkv_mpeg2_bframes.mkv mkv_mpeg4_bframes.mkv"
# HEVC with its unreferenced B-frames on a temporal sub-layer of their own.
ff $small -c:v libx265 -preset ultrafast -pix_fmt yuv420p \
  -x265-params log-level=none:keyint=30:bframes=3:temporal-layers=1 "$out/hevc_temporal_layers.mp4"
refs="$refs hevc_temporal_layers.mp4"
# H.264 with B-frames in AVI: times only from the decoder.
ff $small -c:v libx264 -preset ultrafast -bf 3 -g 25 -x264-params open-gop=1 "$out/avi_h264_bframes.avi"
ff $small -c:v libxvid -bf 2 -g 12 "$out/packed_xvid.avi"
refs="$refs packed_xvid.avi"
# Paletted video: the palette comes from the container, with the first
# packet only.
pal="split[a][b];[a]palettegen[p];[b][p]paletteuse"
ff $small -vf "$pal" -c:v smc "$out/palette_smc.mov"
ff $small -vf "$pal" -c:v rawvideo -pix_fmt pal8 "$out/palette_raw.avi"
refs="$refs palette_smc.mov palette_raw.avi"
# Raw H.264 and HEVC streams (B-frames, no times at all).
ff -i "$out/src_h264.mp4" -c copy -f h264 "$out/raw_h264.h264"
ff -i "$out/src_hevc.mp4" -c copy -f hevc "$out/raw_hevc.hevc"
refs="$refs raw_h264.h264 raw_hevc.hevc"
# AVIs with B-frames remuxed into MP4 with -c copy: presentation times
# equal to the decode times; the decoder alone knows the display order.
ff -i "$out/mpeg4_bframes.avi" -c copy "$out/remux_avi_mpeg4.mp4"
ff -i "$out/avi_h264_bframes.avi" -c copy "$out/remux_avi_h264.mp4"
refs="$refs remux_avi_mpeg4.mp4 remux_avi_h264.mp4"
# Pictures large enough that the kept ones are bounded by bytes, not count
# (the colour matrix stated, so that ffmpeg converts as the preview does).
ff -f lavfi -i testsrc2=size=3840x2160:rate=25:duration=0.96 -c:v libx264 -preset ultrafast -bf 2 -g 8 \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 "$out/large_4k_h264.mkv"
refs="$refs large_4k_h264.mkv"
refs="$refs avi_h264_bframes.avi other_theora.ogv other_vp9.webm other_h264.flv other_mpeg4.nut other_fragmented.mp4 editlist_vp9.mp4"
for clip in $refs; do
  ff -i "$out/$clip" -map 0:v:0 -fps_mode passthrough -pix_fmt bgra -f framemd5 "$out/$clip.framemd5"
done
# AVI capture files with dropped frames: 50 fps, 5 of every 10 frames
# missing as empty chunks (the muxer writes them for the gaps).
drop="select='not(between(mod(n\,10)\,3\,7))'"
# XviD's B-frames are packed (a chunk holds a P- and a B-picture, a
# placeholder follows), as in most DivX and XviD AVIs.
for codec in mjpeg ffv1 huffyuv "mpeg4 -bf 0" "mpeg4 -bf 2 -g 12 -vtag XVID" \
  "libx264 -preset ultrafast -bf 0" "libxvid -bf 2 -g 12" "libx264 -preset ultrafast -bf 2 -g 12"; do
  case "$codec" in
    *"bf 2"*) name=dropped_$(echo "$codec" | cut -d' ' -f1)_bframes.avi ;;
    *) name=dropped_$(echo "$codec" | cut -d' ' -f1).avi ;;
  esac
  ff -f lavfi -i testsrc2=size=160x120:rate=50:duration=1.42 -vf "$drop" -fps_mode passthrough -c:v $codec \
    "$out/$name"
  ff -i "$out/$name" -map 0:v:0 -fps_mode passthrough -pix_fmt bgra -f framemd5 "$out/$name.framemd5"
done
# MP4s written with their index in front, cut short: the index lists frames
# whose data are gone.
for codec in libx264 libx265 mpeg4; do
  ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=2.4 -c:v $codec -g 25 -bf 2 \
    -x265-params log-level=none -movflags +faststart "$out/faststart_$codec.mp4" 2>/dev/null ||
    ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=2.4 -c:v $codec -g 25 -bf 2 \
      -movflags +faststart "$out/faststart_$codec.mp4"
  ff -i "$out/faststart_$codec.mp4" -map 0:v:0 -fps_mode passthrough -pix_fmt bgra -f framemd5 \
    "$out/faststart_$codec.mp4.framemd5"
  size=$(wc -c < "$out/faststart_$codec.mp4")
  head -c $((size * 6 / 10)) "$out/faststart_$codec.mp4" > "$out/cut_faststart_$codec.mp4"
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
