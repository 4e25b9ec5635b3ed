#!/usr/bin/env bash
# with-xvfb.sh COMMAND [ARGS...]: runs COMMAND on a private Xvfb display and
# stops the display afterwards; the exit status is COMMAND's.
#
# Xvfb picks a free display number itself (-displayfd), so parallel test
# processes never race for one. Access needs a fresh MIT cookie, and TCP is
# off. GUI test binaries fail when no display opens, so a broken Xvfb shows
# as a failed test, never as a skipped one.
set -euo pipefail
(($# > 0)) || { echo "usage: with-xvfb.sh COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-xvfb.sh: Xvfb is not installed (package xvfb)" >&2; exit 1; }
command -v xauth >/dev/null || { echo "with-xvfb.sh: xauth is not installed (package xauth)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
auth=$dir/Xauthority
# The server loads every cookie of its file whatever display the entry names.
xauth -q -f "$auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
[[ -s $auth ]] || { echo "with-xvfb.sh: xauth could not write $auth" >&2; exit 1; }

mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -nolisten tcp -auth "$auth" -screen 0 1600x1000x24 \
  3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
display=
read -r -t 20 display <"$dir/displayfd" || true
if [[ ! $display =~ ^[0-9]+$ ]]; then
  echo "with-xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"

export DISPLAY=":$display" XAUTHORITY="$auth"
# No accessibility bridge (it would start D-Bus daemons that outlive the run),
# and a private data folder so GTK's recent-files manager has somewhere to write.
export NO_AT_BRIDGE=1 XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
status=0
"$@" || status=$?
exit "$status"
