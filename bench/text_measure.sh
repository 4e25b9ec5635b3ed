#!/usr/bin/env bash
# Builds and runs the text engine benchmark (bench/text_measure_bench.cc) with
# the project font configuration, the plain Pango peer side by side.
# Usage: bench/text_measure.sh [extra Google Benchmark options]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target text_measure_bench >/dev/null
export SUITE_FONTCONFIG="$top/platform/text/fonts/fonts.conf" FREETYPE_PROPERTIES=
exec "$top/build/bin/text_measure_bench" --benchmark_counters_tabular=true "$@"
