#!/usr/bin/env bash
# man_pages.sh DIR: every page of DIR renders without a single warning, in
# groff's strictest mode and through man(1), and has the sections a reader
# looks for.
set -uo pipefail
dir=$1
failed=0
pages=("$dir"/*.1)
((${#pages[@]} == 6)) || { echo "expected the six programs' pages in $dir, found ${#pages[@]}"; failed=1; }
for page in "${pages[@]}"; do
  name=$(basename "$page")
  out=$(groff -ww -z -man "$page" 2>&1)
  [[ -z $out ]] || { echo "$name: groff: $out"; failed=1; }
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $out ]] || { echo "$name: man: $out"; failed=1; }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || { echo "$name: no $section section"; failed=1; }
  done
done
((failed == 0)) && echo "man pages: ${#pages[@]} checked"
exit $failed
