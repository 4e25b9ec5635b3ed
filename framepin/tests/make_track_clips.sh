#!/bin/sh
# Makes the tracker's test clips into $1 (once: a stamp file holding this
# script's checksum says they are up to date). Each frame is drawn by one geq
# expression of the frame number N: a 64 x 64 patch of blurred noise, centred
# at (CX, CY) in pixel-index coordinates, grown by S and turned clockwise by
# A radians, over a background of crossed waves. The test computes the same
# path, so the truth is known to the fraction. Lossless (FFV1, grey) so the
# tracker sees exactly what was drawn.
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
sum=$(cksum < "$here/make_track_clips.sh")
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$sum" ]; then exit 0; fi
mkdir -p "$out"
rm -f "$out/.stamp"
ff() { ffmpeg -nostdin -v error -filter_threads 1 -y "$@"; }
# geq's random() draws per slice, so the noise is drawn on one filter thread:
# the same clips on every machine, whatever its core count.
ff -f lavfi -i "nullsrc=s=320x240" -vf "format=gray,geq=lum='random(1)*255',gblur=sigma=1.2,normalize" \
  -frames:v 1 "$out/noise.png"
bg="128+50*sin(X/5.3)*cos(Y/4.1)+35*sin((X+2*Y)/11)"
# clip NAME FRAMES CX CY S A
clip() {
  e="st(4,$3);st(5,$4);st(6,$5);st(7,$6);st(0,X-ld(4));st(1,Y-ld(5))"
  e="$e;st(2,(cos(ld(7))*ld(0)+sin(ld(7))*ld(1))/ld(6));st(3,(cos(ld(7))*ld(1)-sin(ld(7))*ld(0))/ld(6))"
  e="$e;if(lt(abs(ld(2)),32)*lt(abs(ld(3)),32),p(ld(2)+160,ld(3)+120),$bg)"
  ff -loop 1 -framerate 25 -i "$out/noise.png" -vf "format=gray,geq=lum='$e'" -frames:v "$2" \
    -c:v ffv1 "$out/$1.mkv"
}
# Keep these paths in step with tracker_test.cc.
clip track_move 40 "80+3*N" "90+1.5*N+8*sin(N/4)" 1 0
clip track_turn 30 "150+2*N" "120-N" "1+0.01*N" "N*PI/180"
clip track_leave 30 "160+10*N" 120 1 0
echo "$sum" > "$out/.stamp"
