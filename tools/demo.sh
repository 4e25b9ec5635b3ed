#!/usr/bin/env bash
# The suite's demo: builds the programs, runs sylvex-tpl on the bundled karaoke
# script and its templates and renders a few frames of the result to PNG,
# stacks the lines of an HD script with stackwise (and shows its dialog),
# pins a line over a clip with framepin's mouse tools and headless preview,
# tracks a moving patch and imports keyframe data.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/tools/install-deps.sh"
"$top/tools/configure.sh" build
cmake --build "$top/build" -j "$(nproc)"

out="$top/demo-out"
rm -rf "$out/karaoke"
mkdir -p "$out/karaoke"

echo
echo "== sylvex-tpl: karaoke effects from template files (examples/karaoke)"
# sylvex-tpl reads its templates (p0h.txt, p0.txt, ...) from the current folder.
cp "$top"/examples/karaoke/* "$out/karaoke/"
# A complete run ends with status 1 (the scripters' convention), so test for it.
status=0
(cd "$out/karaoke" && "$top/build/bin/sylvex-tpl" romaji.ass </dev/null) || status=$?
if [ "$status" -ne 1 ]; then
  echo "sylvex-tpl failed with status $status" >&2
  exit 1
fi
events=$(grep -c '^Dialogue:' "$out/karaoke/out.ass")
echo "-- $out/karaoke/out.ass: $events generated events, for example:"
grep -m 2 '^Dialogue: 1,' "$out/karaoke/out.ass"

echo
echo "-- rendering frames of out.ass over a plain background (ffmpeg with libass)"
# 25 frames a second; frames 20 to 200 show both lines as they are sung.
(cd "$out/karaoke" && ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x1a1a33:s=640x360:r=25:d=9" \
  -vf "subtitles=out.ass,select='eq(n\,20)+eq(n\,40)+eq(n\,60)+eq(n\,150)+eq(n\,175)'" \
  -vsync 0 frame_%d.png)
ls "$out/karaoke"/frame_*.png

echo
echo "== sylvex: built-in effects chosen from its menu (examples/sylvex)"
# sylvex works in its own folder, so a copy of it runs beside its output; the
# menu choice (2: Fontscale, settings left at their defaults) comes on stdin.
rm -rf "$out/sylvex"
mkdir -p "$out/sylvex"
cp "$top/build/bin/sylvex" "$top/examples/sylvex/kara.ass" "$out/sylvex/"
status=0
printf '2\n' | "$out/sylvex/sylvex" "$out/sylvex/kara.ass" >"$out/sylvex/console.txt" || status=$?
if [ "$status" -ne 1 ]; then
  echo "sylvex failed with status $status" >&2
  exit 1
fi
events=$(grep -c '^Dialogue:' "$out/sylvex/out.ass")
echo "-- $out/sylvex/out.ass (Fontscale): $events generated events, for example:"
grep -m 2 '^Dialogue: 100,' "$out/sylvex/out.ass"
(cd "$out/sylvex" && ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x1a1a33:s=640x480:r=25:d=5" \
  -vf "subtitles=out.ass,select='eq(n\,30)+eq(n\,60)'" -vsync 0 frame_%d.png)
ls "$out/sylvex"/frame_*.png

echo
echo "== bracketfix: repair corner brackets in a UTF-16LE file"
cp "$top/examples/brackets-utf16le.txt" "$out/brackets.txt"
echo "-- before:"
iconv -f UTF-16LE -t UTF-8 "$out/brackets.txt" | sed 's/\xc2\x81/<U+0081>/g'
"$top/build/bin/bracketfix" "$out/brackets.txt"
echo "-- after ($out/brackets.txt):"
iconv -f UTF-16LE -t UTF-8 "$out/brackets.txt"

echo
echo "== stackwise: simultaneous lines of an HD script stacked (examples/stackwise)"
rm -rf "$out/stackwise"
mkdir -p "$out/stackwise"
# The batch command: the same code as the dialog's Load, Boom and Save. The
# script is 1920 x 1080: lines stand at x 960 and 23 px from the edges; song
# lines stack up from the bottom, signs down from the top; the note aligned
# by its left edge is reported.
"$top/build/bin/stackwise" --stack "$top/examples/stackwise/hd-songs.ass" "$out/stackwise/stacked.ass"
echo "-- $out/stackwise/stacked.ass, the pieces shown at 0:00:03.60:"
awk -F, '/^Dialogue: / {
  split($2, a, /[:.]/); split($3, b, /[:.]/)
  if (a[1] * 3600 + a[2] * 60 + a[3] + a[4] / 100 <= 3.6 && 3.6 < b[1] * 3600 + b[2] * 60 + b[3] + b[4] / 100) print
}' "$out/stackwise/stacked.ass"
# What a player shows: two moments rendered by libass, at half size.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "color=c=0x1a1a33:s=1920x1080:r=10:d=8" \
  -vf "subtitles=$out/stackwise/stacked.ass,select='eq(n\,36)+eq(n\,56)',scale=960:540" \
  -vsync 0 "$out/stackwise/frame_%d.png"
ls "$out/stackwise"/frame_*.png
# The dialog on a private display after Load and Boom, with its report.
echo "-- the dialog after Boom ($out/stackwise/dialog.png) says:"
"$top/tools/with-xvfb.sh" "$top/build/bin/stackwise-demo-shot" "$top/examples/stackwise/hd-songs.ass" \
  "$out/stackwise/dialog.png"

echo
echo "== lanhaul: list, download and scan a share of a private Samba server"
# The bundled examples are shared for guests by a server on a free loopback
# port (tools/smb-test-server.sh); nothing looks for machines on the network.
export LANHAUL_NO_DISCOVERY=1
srv=$(mktemp -d "${TMPDIR:-/tmp}/lanhaul-demo-XXXXXX")
trap '"$top/tools/smb-test-server.sh" stop "$srv/srv"; rm -rf "$srv"' EXIT
mkdir -p "$srv/srv" "$srv/share"
cp -r "$top/examples/." "$srv/share/"
chmod -R a+rX "$srv"
port=$("$top/tools/smb-test-server.sh" start "$srv/srv" --share "examples=$srv/share")
rm -rf "$out/lanhaul"
mkdir -p "$out/lanhaul"
echo "-- lanhaul --list smb://127.0.0.1:$port/examples"
"$top/build/bin/lanhaul" --list "smb://127.0.0.1:$port/examples"
"$top/build/bin/lanhaul" --get "smb://127.0.0.1:$port/examples/karaoke" "$out/lanhaul/download"
diff -r "$top/examples/karaoke" "$out/lanhaul/download/karaoke" && echo "-- downloaded $out/lanhaul/download/karaoke: same as examples/karaoke, with the server's times"
# --no-discovery: no probe of this machine's own network (discovery is shown
# only inside the test lab's namespaces).
(cd "$out/lanhaul" && "$top/build/bin/lanhaul" --no-discovery --scan "127.0.0.1:$port")
echo "-- share cache $out/lanhaul/.orv_pc_cache ($(stat -c %s "$out/lanhaul/.orv_pc_cache") bytes)"
# The window on a private display: it knows the share from the cache the scan
# wrote, lists it again, shows it at its 10-second check; SIGTERM then ends
# it the way closing it does (workers stopped, cache written, status 0).
echo "-- lanhaul 127.0.0.1:$port (the window, on a private display for 11 s, then SIGTERM)"
"$top/tools/with-xvfb.sh" bash -c '
  cd "$1" || exit 1
  "$2" --no-discovery "127.0.0.1:$3" & pid=$!
  sleep 11
  ffmpeg -loglevel error -y -f x11grab -video_size 1000x700 -i "$DISPLAY" -frames:v 1 "$1/window.png" ||
    echo "-- (no screenshot: ffmpeg cannot grab the display)"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  echo "-- the window ended with status $status"
' _ "$out/lanhaul" "$top/build/bin/lanhaul" "$port"
[[ -f $out/lanhaul/window.png ]] && echo "-- window screenshot $out/lanhaul/window.png"

echo
echo "== framepin: a line pinned over video frame by frame (examples/framepin)"
rm -rf "$out/framepin"
mkdir -p "$out/framepin"
cp "$top/examples/framepin/sign.ass" "$out/framepin/"
# A four-second clip of ffmpeg's test pattern, 25 frames a second.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=640x360:r=25:d=4" \
  -c:v mjpeg -q:v 3 "$out/framepin/clip.avi"
# Two keyframes of the sign (line 0), written by the code the view's mouse
# handler runs: a drag at its first frame, a drag and a turn forty frames on.
echo "-- keyframes written by the mouse tools (frame:posX,posY,rotX,rotY,rotZ,scaleX,scaleY):"
mapfile -t keys < <("$top/build/bin/framepin-demo-drag" "$out/framepin/clip.avi" "$out/framepin/sign.ass" 0 \
  "$out/framepin/pinned.ass")
printf '%s\n' "${keys[@]}"
echo "-- $out/framepin/pinned.ass, the sign as saved:"
grep '^Dialogue: .*Sign' "$out/framepin/pinned.ass"
echo "-- the keyframes stored in pinned.ass (framepin --keyframes):"
"$top/build/bin/framepin" --keyframes "$out/framepin/pinned.ass" --line 0
sed -n '/^\[framepin Keyframes\]/,$p' "$out/framepin/pinned.ass"
# The preview of frame 20, halfway between the keyframes, without a display,
# from the keyframes the saved script stores.
"$top/build/bin/framepin" --render "$out/framepin/clip.avi" "$out/framepin/pinned.ass" --line 0 --frame 20 \
  "$out/framepin/frame_20.png"
# What a player shows at the same frame: libass (ffmpeg's subtitles filter)
# on the saved script; then both side by side, preview left, player right.
(cd "$out/framepin" && ffmpeg -hide_banner -loglevel error -y -i clip.avi \
  -vf "select=eq(n\,20),subtitles=pinned.ass" -frames:v 1 libass_20.png)
ffmpeg -hide_banner -loglevel error -y -i "$out/framepin/frame_20.png" -i "$out/framepin/libass_20.png" \
  -filter_complex hstack "$out/framepin/preview_and_libass_20.png"
echo "-- $out/framepin/preview_and_libass_20.png: framepin's preview (left) and libass (right), frame 20"
# Tracking: a patch of noise moves over the test pattern; framepin follows
# it from frame 0 to the sign's last frame and writes a keyframe a frame.
ffmpeg -hide_banner -loglevel error -y -f lavfi \
  -i "nullsrc=s=64x64,geq=lum='random(1)*255':cb=128:cr=128,gblur=sigma=1" -frames:v 1 "$out/framepin/patch.png"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=640x360:r=25:d=4" -loop 1 -i "$out/framepin/patch.png" \
  -filter_complex "[0][1]overlay=x='288+2*n':y='148+40*sin(n/15)':shortest=1" -c:v mjpeg -q:v 2 \
  "$out/framepin/moving.avi"
echo "-- framepin --track: the sign follows the patch (region 288,148,64,64 at frame 0)"
"$top/build/bin/framepin" --track "$out/framepin/moving.avi" "$out/framepin/sign.ass" --line 0 --from 0 \
  --region 288,148,64,64 "$out/framepin/tracked.ass"
"$top/build/bin/framepin" --keyframes "$out/framepin/tracked.ass" --line 0 | sed -n '1,3p;$p'
grep '^Dialogue: .*Sign' "$out/framepin/tracked.ass" | sed -n '1,3p'
"$top/build/bin/framepin" --render "$out/framepin/moving.avi" "$out/framepin/tracked.ass" --line 0 --frame 60 \
  "$out/framepin/tracked_60.png"
echo "-- $out/framepin/tracked_60.png: the tracked sign at frame 60"
# Import: a tracker's keyframe data moving the sign 100 pixels right over
# 50 frames and turning it 10 degrees clockwise.
{
  printf 'Adobe After Effects 6.0 Keyframe Data\n\n\tUnits Per Second\t25\n\tSource Width\t640\n'
  printf '\tSource Height\t360\n\nPosition\n\tFrame\tX pixels\tY pixels\tZ pixels\n'
  printf '\t0\t320\t180\t0\n\t50\t420\t180\t0\n\nRotation\n\tFrame\tDegrees\n\t0\t0\n\t50\t10\n'
  printf '\nEnd of Keyframe Data\n'
} > "$out/framepin/tracking.txt"
echo "-- framepin --import-tracking: $out/framepin/tracking.txt on the sign from frame 10"
"$top/build/bin/framepin" --import-tracking "$out/framepin/tracking.txt" "$out/framepin/clip.avi" \
  "$out/framepin/sign.ass" --line 0 --from 10 "$out/framepin/imported.ass"
"$top/build/bin/framepin" --keyframes "$out/framepin/imported.ass" --line 0
echo "-- files written:"
ls -l "$out/framepin"
echo "-- the window: build/bin/framepin (File > Open Video, File > Open Script, pick the line, drag in the view)"
