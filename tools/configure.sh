#!/usr/bin/env bash
# configure.sh DIR [CMAKE OPTIONS...]: configures the build folder DIR of the
# checkout. A new folder gets Ninja; a folder configured before keeps the
# generator it has (someone may have run `cmake -S . -B build` by hand, and
# CMake refuses to switch generators in place). Options are applied either
# way, so the scripts always get the build they ask for.
set -euo pipefail
(($# >= 1)) || { echo "usage: configure.sh DIR [CMAKE OPTIONS...]" >&2; exit 2; }
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1
shift
[[ $dir == /* ]] || dir=$top/$dir
generator=()
if [[ ! -f $dir/CMakeCache.txt ]]; then
  generator=(-G Ninja)
else
  cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
  echo "configure.sh: $dir keeps its generator ($cached)"
fi
cmake -S "$top" -B "$dir" "${generator[@]}" "$@" >/dev/null
