#!/usr/bin/env bash
# run-fuzzer.sh FUZZER SEEDS BUILD_DIR [DICT]: runs one libFuzzer target for
# SUITE_FUZZ_SECONDS seconds (30 when unset), as CTest starts it in the fuzz
# build (cmake/SuiteTest.cmake). It reads the seed inputs of SEEDS and grows
# BUILD_DIR/fuzz-corpus/NAME, works in a scratch folder of its own (a target
# may write files, such as the size tables of text measurement, in the
# current folder), keeps its output in BUILD_DIR/fuzz-logs/NAME.log and
# leaves a crashing input in BUILD_DIR/fuzz-artifacts/.
set -euo pipefail
(($# >= 3)) || { echo "usage: run-fuzzer.sh FUZZER SEEDS BUILD_DIR [DICT]" >&2; exit 2; }
fuzzer=$1 seeds=$2 build=$3 dict=${4:-}
name=$(basename "$fuzzer")
seconds=${SUITE_FUZZ_SECONDS:-30}
[[ -d $seeds ]] && [[ -n $(ls -A "$seeds") ]] || { echo "run-fuzzer.sh: no seed inputs in $seeds" >&2; exit 1; }

corpus=$build/fuzz-corpus/$name
artifacts=$build/fuzz-artifacts
log=$build/fuzz-logs/$name.log
mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Leaks are checked once, when the run ends, not after single inputs: a
# thread of Pango's that is just ending still owns GLib's per-thread caches,
# which a check in the middle of the run takes for leaks.
args=(-max_total_time="$seconds" -print_final_stats=1 -detect_leaks=0 -artifact_prefix="$artifacts/$name-")
[[ -n $dict ]] && args+=(-dict="$dict")
status=0
(cd "$work" && "$fuzzer" "${args[@]}" "$corpus" "$seeds") >"$log" 2>&1 || status=$?
if ((status != 0)); then
  cat "$log"
  echo "run-fuzzer.sh: $name failed; the crashing input is in $artifacts/" >&2
  exit "$status"
fi
grep -E '^(Done|stat::number_of_executed_units)' "$log" || tail -n 2 "$log"
