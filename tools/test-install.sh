#!/usr/bin/env bash
# test-install.sh [BUILD]: the installation stage of tools/test.sh, on a
# build folder that is built already (default: build). Installs into a
# scratch prefix under /tmp with DESTDIR, checks the installed tree, then
# runs every installed program (--help, --version and one real job each)
# from a folder of their own as an unprivileged user (nobody, when run as
# root), and builds the Debian package and checks its file list and Depends.
set -euo pipefail
# What is installed must be readable for every user, whatever the caller's mask.
umask 022
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$top/$build
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# /tmp, not TMPDIR: the unprivileged user must be able to reach it.
scratch=$(mktemp -d /tmp/suite-install-XXXXXX)
chmod 755 "$scratch"
cleanup() {
  "$top/tools/smb-test-server.sh" stop "$scratch/srv" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "test-install: $*" >&2; exit 1; }

echo "-- cmake --install into DESTDIR=$scratch/root, prefix /usr"
DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >/dev/null
root=$scratch/root
expected_files() {  # the installed files, relative to the prefix's parent
  local p
  for p in sylvex sylvex-tpl stackwise framepin lanhaul bracketfix; do
    echo "usr/bin/$p"
    echo "usr/share/man/man1/$p.1.gz"
  done
  echo usr/libexec/subtitling-suite/lanhaul-helper
  echo usr/share/subtitling-suite/gtk/gtkrc
  echo usr/share/subtitling-suite/img/Icon.png
  for p in stackwise framepin lanhaul; do echo "usr/share/applications/$p.desktop"; done
  for s in 16 32 48 64 128 256; do
    echo "usr/share/icons/hicolor/${s}x$s/apps/stackwise.png"
    echo "usr/share/icons/hicolor/${s}x$s/apps/framepin.png"
  done
  echo usr/share/icons/hicolor/64x64/apps/lanhaul.png
}
expected_files | sort >"$scratch/expected.txt"
(cd "$root" && find . -type f | sed 's|^\./||' | sort) >"$scratch/installed.txt"
diff -u "$scratch/expected.txt" "$scratch/installed.txt" || fail "the installed files differ from the expected ones"
desktop-file-validate "$root"/usr/share/applications/*.desktop
for page in "$root"/usr/share/man/man1/*.1.gz; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $out ]] || fail "$(basename "$page"): $out"
done

# The jobs' inputs, in a folder the user owns; nothing else is writable for it.
work=$scratch/work
mkdir -p "$work"
cp "$top"/examples/karaoke/* "$top/examples/sylvex/kara.ass" "$top/examples/framepin/sign.ass" \
  "$top/examples/brackets-utf16le.txt" "$work/"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=s=160x90:r=25:d=0.4" -c:v mjpeg -q:v 5 "$work/clip.avi"
# A plain environment, as a login gives it; the user's home does not exist.
as_user=(env -i PATH=/usr/bin:/bin HOME=/nonexistent LC_ALL=C.UTF-8 LANHAUL_NO_DISCOVERY=1)
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${as_user[@]}")
  echo "-- the installed programs, run as nobody from $work"
else
  echo "-- the installed programs, run as $(id -un) (not root: no other user to switch to) from $work"
fi
bin=$root/usr/bin
run() {  # run EXPECTED-STATUS COMMAND...: in the work folder as the user, without stdin
  local want=$1 status=0
  shift
  (cd "$work" && "${as_user[@]}" "$@" </dev/null >"$scratch/out" 2>&1) || status=$?
  ((status == want)) || { cat "$scratch/out" >&2; fail "$* ended with status $status, not $want"; }
}

for p in sylvex sylvex-tpl stackwise framepin lanhaul bracketfix; do
  run 0 "$bin/$p" --help
  [[ $(head -c 7 "$scratch/out") == "usage: " ]] || fail "$p --help: $(head -n 1 "$scratch/out")"
  run 0 "$bin/$p" --version
  [[ $(cat "$scratch/out") == "$p (subtitling suite) $version" ]] || fail "$p --version: $(cat "$scratch/out")"
done

# The scripters end a complete run with status 1 and write where the user stands.
run 1 "$bin/sylvex-tpl" romaji.ass
grep -q '^Dialogue: 1,' "$work/out.ass" || fail "sylvex-tpl wrote no events"
rm "$work/out.ass"
printf '2\n' >"$work/answers.txt"
status=0
(cd "$work" && "${as_user[@]}" "$bin/sylvex" kara.ass <answers.txt >"$scratch/out" 2>&1) || status=$?
((status == 1)) || { cat "$scratch/out" >&2; fail "sylvex ended with status $status"; }
grep -q '^Dialogue: 100,' "$work/out.ass" || fail "sylvex wrote no events"

run 0 "$bin/stackwise" --stack kara.ass stacked.ass
grep -q 'pos(' "$work/stacked.ass" || fail "stackwise --stack wrote no positions"

run 0 "$bin/framepin" --render clip.avi sign.ass --line 0 --frame 3 --keyframe 0:80,45,0,0,10,100,100 frame.png
[[ $(head -c 8 "$work/frame.png" | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] || fail "framepin wrote no PNG"

run 0 "$bin/bracketfix" brackets-utf16le.txt
cmp -s "$top/examples/brackets-utf16le.txt" "$work/brackets-utf16le.txt" && fail "bracketfix changed nothing"

# lanhaul finds its helper in the installed helper folder.
mkdir -p "$scratch/srv" "$scratch/share/sub"
printf 'abc' >"$scratch/share/sub/three.txt"
chmod -R a+rX "$scratch/share"
port=$("$top/tools/smb-test-server.sh" start "$scratch/srv" --share "pub=$scratch/share")
run 0 "$bin/lanhaul" --list "smb://127.0.0.1:$port/pub"
grep -q 'three.txt' "$scratch/out" || { cat "$scratch/out" >&2; fail "lanhaul --list did not list the share"; }

# Even a user who could write there (root) gets nothing beside an installed sylvex.
if [[ $(id -u) -eq 0 ]]; then
  status=0
  (cd "$work" && "$bin/sylvex" kara.ass <answers.txt >"$scratch/out" 2>&1) || status=$?
  ((status == 1)) || { cat "$scratch/out" >&2; fail "sylvex as root ended with status $status"; }
fi
[[ $(ls "$bin" | wc -l) -eq 6 ]] || fail "files were written beside the installed programs: $(ls "$bin")"

echo "-- cpack -G DEB in $build"
rm -f "$build"/subtitling-suite_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$build"/subtitling-suite_"$version"_*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort >"$scratch/packaged.txt"
diff -u "$scratch/expected.txt" "$scratch/packaged.txt" || fail "the package's files differ from the expected ones"
depends=$(dpkg-deb -f "$deb" Depends)
echo "-- Depends: $depends"
mapfile -t runtime < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$top/tools/packages-runtime.txt" | grep -v '^$')
for d in $(sed -e 's/([^)]*)//g' -e 's/[|,]/ /g' <<<"$depends"); do
  [[ $d != *-dev ]] || fail "the package depends on the build package $d"
  printf '%s\n' "${runtime[@]}" | grep -qx "$d" || fail "$d, a Depends of the package, is not in tools/packages-runtime.txt"
done
# The package's own (stripped) programs work as the installed ones did.
dpkg-deb -x "$deb" "$scratch/deb"
rm -f "$work/frame.png"
run 0 "$scratch/deb/usr/bin/lanhaul" --list "smb://127.0.0.1:$port/pub"
grep -q 'three.txt' "$scratch/out" || fail "the package's lanhaul --list did not list the share"
run 0 "$scratch/deb/usr/bin/framepin" --render clip.avi sign.ass --line 0 --frame 3 frame.png
[[ -s $work/frame.png ]] || fail "the package's framepin wrote no PNG"
for d in libgtk2.0-0 libsmbclient libass9 libegl-mesa0; do
  [[ ", $depends," == *", $d"[\ ,]* ]] || fail "the package does not depend on $d"
done
echo "-- installation stage passed: $(basename "$deb")"
