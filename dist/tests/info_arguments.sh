#!/usr/bin/env bash
# info_arguments.sh BIN VERSION: each program answers a sole --help (usage on
# standard output) and --version with status 0, without a display, with
# nothing on standard error and no file written where it runs or beside it;
# the same words among other arguments are read as before.
set -uo pipefail
bin=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/info-arguments-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# sylvex would write beside itself: a copy of its own shows that it does not.
mkdir -p "$scratch/prog" "$scratch/work"
cp "$bin/sylvex" "$scratch/prog/"

for p in sylvex sylvex-tpl bracketfix stackwise framepin lanhaul; do
  exe=$bin/$p
  [[ $p == sylvex ]] && exe=$scratch/prog/sylvex
  for arg in --help --version; do
    status=0
    (cd "$scratch/work" && env -u DISPLAY -u WAYLAND_DISPLAY "$exe" "$arg" </dev/null >"$scratch/out" 2>"$scratch/err") ||
      status=$?
    ((status == 0)) || fail "$p $arg: status $status"
    [[ ! -s $scratch/err ]] || fail "$p $arg: standard error: $(cat "$scratch/err")"
    if [[ $arg == --help ]]; then
      [[ $(head -c 7 "$scratch/out") == "usage: " ]] || fail "$p --help: $(head -n 1 "$scratch/out")"
      n=$(grep -o 'usage:' "$scratch/out" | wc -l)
      ((n == 1)) || fail "$p --help says usage: $n times"
      grep -q "\b$p\b" "$scratch/out" || fail "$p --help does not name $p"
    else
      [[ $(cat "$scratch/out") == "$p (subtitling suite) $version" ]] || fail "$p --version: $(cat "$scratch/out")"
    fi
    left=$(ls -A "$scratch/work")
    [[ -z $left ]] || fail "$p $arg left files: $left"
    [[ $(ls -A "$scratch/prog") == sylvex ]] || fail "$p $arg wrote beside sylvex: $(ls -A "$scratch/prog")"
  done
done

# Beside other arguments the words are what they always were: two scripts.
status=0
out=$(cd "$scratch/work" && "$bin/sylvex-tpl" x.ass --help </dev/null 2>&1) || status=$?
((status == 255)) || fail "sylvex-tpl x.ass --help: status $status"
[[ $out == *"Cannot open the script --help: "* && $out == *"Cannot open the script x.ass: "* ]] ||
  fail "sylvex-tpl x.ass --help: $out"
rm -f "$scratch/work/out.ass"
# bracketfix takes its first argument as its file and keeps its status.
status=0
out=$(cd "$scratch/work" && "$bin/bracketfix" --help x 2>&1) || status=$?
((status == 0)) && [[ $out == "Hello World!"*"cannot open --help: "* ]] || fail "bracketfix --help x: status $status: $out"
# The window programs' usage errors: standard error, status 2, one "usage:".
for cmd in "stackwise --bogus" "framepin --bogus" "lanhaul --bogus" "framepin --version x"; do
  status=0
  # shellcheck disable=SC2086
  (cd "$scratch/work" && env -u DISPLAY "$bin"/$cmd </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
  ((status == 2)) || fail "$cmd: status $status"
  [[ ! -s $scratch/out ]] || fail "$cmd: standard output: $(cat "$scratch/out")"
  n=$(grep -o 'usage:' "$scratch/err" | wc -l)
  ((n == 1)) || fail "$cmd says usage: $n times: $(cat "$scratch/err")"
done
((failed == 0)) && echo "info arguments: all six programs answer"
exit $failed
