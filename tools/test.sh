#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the ASan+UBSan
# build, then (for tests labelled "threads") the TSan build. Installs missing
# Debian packages first. Exits non-zero on the first failure.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/tools/install-deps.sh"

jobs=$(nproc)
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$top/$dir" -j "$jobs"
}

runtests() {  # runtests DIR [ctest options...]
  local dir=$1
  shift
  ctest --test-dir "$top/$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

echo "== normal build"
build build
runtests build

if ctest --test-dir "$top/build" -N -L threads | grep -q 'Test *#'; then
  echo "== ThreadSanitizer build (threaded programs)"
  build build-tsan -DSUITE_SANITIZER=tsan
  TSAN_OPTIONS=halt_on_error=1 runtests build-tsan -L threads
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
build build-asan -DSUITE_SANITIZER=asan
runtests build-asan
