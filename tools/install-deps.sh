#!/usr/bin/env bash
# install-deps.sh [--runtime]: installs every Debian package of
# tools/packages-runtime.txt (what the programs need to run) and
# tools/packages.txt (what building, testing and the demo need on top) that
# is not yet installed; with --runtime only the first list. Idempotent and non-interactive: a machine that already has everything is
# left alone (no apt-get update either), and the install never asks for
# anything (sudo -n: without root and without password-free sudo it stops
# with a message instead of waiting for a password).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

lists=("$here/packages-runtime.txt" "$here/packages.txt")
case ${1-} in
  "") ;;
  --runtime) lists=("$here/packages-runtime.txt") ;;
  *) echo "usage: install-deps.sh [--runtime]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: installing them needs root or sudo without a password; run as root," >&2
    echo "install-deps: or install them first: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo -n)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
