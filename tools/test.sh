#!/usr/bin/env bash
# Builds everything and runs every test, in four stages: the normal build;
# the installation (tools/test-install.sh: the installed tree and the Debian
# package, the programs run as an unprivileged user); the ThreadSanitizer
# build for the tests labelled "threads"; the clang ASan + UBSan build
# (with coverage) that runs every test, compiles the threaded folders with
# -Wthread-safety -Werror and runs every libFuzzer target from its seeds.
# Installs missing Debian packages first. Exits non-zero on the first
# failure.
#
# SUITE_JOBS sets the parallel jobs (default: the core count). The fuzzers
# share about SUITE_FUZZ_WALL seconds of wall time (default 60 a job, at most
# 180, so a small machine spends less of its time there), run as many
# at once as there are jobs: more targets mean less time for each (down to
# 15 s), not a longer test command.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/tools/install-deps.sh"

jobs=${SUITE_JOBS:-$(nproc)}
fuzz_wall=${SUITE_FUZZ_WALL:-$((jobs * 60 < 180 ? jobs * 60 : 180))}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  "$top/tools/configure.sh" "$dir" "$@"
  cmake --build "$top/$dir" -j "$jobs"
}

runtests() {  # runtests DIR [ctest options...]
  local dir=$1
  shift
  ctest --test-dir "$top/$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

stage() {  # stage TITLE: prints the title and the time since the start
  echo "== $1 (at ${SECONDS} s)"
}

stage "normal build"
build build -DSUITE_SANITIZER= -DSUITE_FUZZ=OFF -DSUITE_THREAD_SAFETY=OFF
runtests build

stage "installation: DESTDIR install, the programs as an unprivileged user, the Debian package"
"$top/tools/test-install.sh" build

# --no-tests=error: a stage that finds nothing to run fails the command.
stage "ThreadSanitizer build (tests labelled threads)"
# Only the labelled tests and what they run are built (a test's name is its
# target's), which keeps this stage short on a small machine.
"$top/tools/configure.sh" build-tsan -DSUITE_SANITIZER=tsan -DSUITE_FUZZ=OFF -DSUITE_THREAD_SAFETY=OFF
# Fixtures (tests that run a script, such as making the clips) have no target.
mapfile -t known < <(cmake --build "$top/build-tsan" --target help |
  sed -n -e 's/^\.\.\. \([^ ]*\).*/\1/p' -e 's/^\([^ :]*\): .*/\1/p')
tsan_targets=()
while read -r t; do
  for k in "${known[@]}"; do [[ $k == "$t" ]] && tsan_targets+=("$t") && break; done
done < <(ctest --test-dir "$top/build-tsan" -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p')
((${#tsan_targets[@]} > 0)) || { echo "no tests labelled threads in build-tsan" >&2; exit 1; }
cmake --build "$top/build-tsan" -j "$jobs" --target "${tsan_targets[@]}"
runtests build-tsan -L threads

# One clang build serves three checks, so a small machine compiles the
# sanitizer build once: every test under ASan + UBSan, the lock analysis of
# the threaded folders (-Wthread-safety -Werror) and the libFuzzer targets.
stage "clang: AddressSanitizer + UndefinedBehaviorSanitizer build, every test, the thread-safety analysis and the libFuzzer targets"
"$top/tools/configure.sh" build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSUITE_FUZZ=ON -DSUITE_SANITIZER=asan -DSUITE_THREAD_SAFETY=ON
cmake --build "$top/build-fuzz" -j "$jobs"
runtests build-fuzz -LE fuzz
targets=$(ctest --test-dir "$top/build-fuzz" -N -L fuzz | grep -c 'Test *#' || true)
((targets > 0)) || { echo "no fuzz targets registered in build-fuzz" >&2; exit 1; }
# CTest runs them in rounds of $jobs: the rounds share the wall time.
rounds=$(((targets + jobs - 1) / jobs))
seconds=$((fuzz_wall / rounds))
((seconds >= 15)) || seconds=15
((seconds <= 300)) || seconds=300
echo "-- $targets fuzz targets, $seconds s each, $jobs at a time"
SUITE_FUZZ_SECONDS=$seconds runtests build-fuzz -L fuzz
for log in "$top"/build-fuzz/fuzz-logs/*.log; do
  printf '%s: ' "$(basename "$log" .log)"
  grep -E '^stat::number_of_executed_units' "$log" || tail -n 1 "$log"
done
echo "-- all stages passed in ${SECONDS} s"
