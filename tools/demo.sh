#!/usr/bin/env bash
# The suite's demo: builds the programs and runs the main job on bundled example data.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/tools/install-deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" -j "$(nproc)"

out="$top/demo-out"
mkdir -p "$out"

echo
echo "== bracketfix: repair corner brackets in a UTF-16LE file"
cp "$top/examples/brackets-utf16le.txt" "$out/brackets.txt"
echo "-- before:"
iconv -f UTF-16LE -t UTF-8 "$out/brackets.txt" | sed 's/\xc2\x81/<U+0081>/g'
"$top/build/bin/bracketfix" "$out/brackets.txt"
echo "-- after ($out/brackets.txt):"
iconv -f UTF-16LE -t UTF-8 "$out/brackets.txt"
