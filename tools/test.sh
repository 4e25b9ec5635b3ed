#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then (for tests
# labelled "threads") the TSan build, then every libFuzzer target for 30 s,
# then the ASan+UBSan build. Installs missing Debian packages first. Exits non-zero on the first failure.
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

echo "== libFuzzer targets (clang, ASan), 30 s each"
CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DSUITE_FUZZ=ON -DSUITE_SANITIZER=asan >/dev/null
cmake --build "$top/build-fuzz" -j "$jobs" --target fuzzers
for fuzzer in "$top"/build-fuzz/fuzz/*; do
  [[ -f $fuzzer && -x $fuzzer ]] || continue
  name=$(basename "$fuzzer")
  corpus="$top/build-fuzz/fuzz-corpus/$name"
  log="$top/build-fuzz/fuzz-corpus/$name.log"
  mkdir -p "$corpus"
  dict=()
  [[ -f $fuzzer.dict ]] && dict=("-dict=$fuzzer.dict")
  seeds=()
  [[ -d $fuzzer.seeds ]] && seeds=("$fuzzer.seeds")
  echo "-- $name"
  if ! (cd "$top/build-fuzz" && "$fuzzer" "${dict[@]}" -max_total_time=30 -print_final_stats=1 "$corpus" "${seeds[@]}" >"$log" 2>&1); then
    cat "$log"
    echo "fuzzer $name failed; the crashing input is in build-fuzz/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log" || tail -n 2 "$log"
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
build build-asan -DSUITE_SANITIZER=asan
runtests build-asan
