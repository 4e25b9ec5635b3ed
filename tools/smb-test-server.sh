#!/usr/bin/env bash
# A private Samba server on a free loopback port, for lanhaul's tests, its
# demo and its benchmarks. Nothing outside DIR is written, and stop ends only
# the processes this server started.
#
#   tools/smb-test-server.sh start DIR [--share NAME=PATH]... [--login-share NAME=PATH]...
#       Writes DIR/smb.conf and its private folders, starts smbd and prints
#       the port. --share shares PATH for anonymous (guest) reading;
#       --login-share only for the user "testuser", whose credentials are
#       written to DIR/auth.txt in smbclient's -A format.
#   tools/smb-test-server.sh stop DIR
#   tools/smb-test-server.sh stop-recorded RECORDS
#       Stops every server whose DIR is named in a file of the folder RECORDS
#       (where test programs note their servers, so that a test that crashed
#       leaves nothing running) and removes those files.
#
# DIR must be an absolute path to a folder that exists (an empty one).
set -euo pipefail

die() { echo "smb-test-server: $*" >&2; exit 1; }

stop_server() {
  local dir=$1 pids=() pid f
  [[ -f $dir/smb.conf ]] || return 0
  # The pid files of smbd and samba-dcerpcd, plus every process whose command
  # line names this configuration (the rpcd_* helpers, reparented to init).
  for f in "$dir"/pid/*.pid; do
    [[ -f $f ]] && pids+=("$(cat "$f")")
  done
  while read -r f; do
    pid=${f#/proc/}
    pids+=("${pid%/cmdline}")
  done < <(grep -lsaF -- "$dir/smb.conf" /proc/[0-9]*/cmdline || true)
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 30); do
    local alive=()
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
    ((${#alive[@]})) || return 0
    sleep 0.1
  done
  kill -KILL "${alive[@]}" 2>/dev/null || true
}

start_server() {
  local dir=$1
  shift
  [[ $dir == /* && -d $dir ]] || die "DIR must be an absolute path to an existing folder"
  local shares=() login=()
  while (($#)); do
    case $1 in
      --share) shares+=("$2"); shift 2 ;;
      --login-share) login+=("$2"); shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  mkdir -p "$dir"/{lock,state,cache,pid,private,ncalrpc,binddns,log}
  # smbd runs file access as the guest account or the mapped user: they must
  # be able to reach the shared folders below DIR.
  chmod 755 "$dir"
  local password=${LANHAUL_TEST_PASSWORD:-lanhaul-test-pw}
  printf 'daemon = testuser\n' >"$dir/users.map"
  printf 'username = testuser\npassword = %s\n' "$password" >"$dir/auth.txt"
  chmod 600 "$dir/auth.txt"

  local attempt port
  for attempt in $(seq 20); do
    # A random port; if another process holds it, smbd fails to bind and exits,
    # and the next attempt takes another one, so no check-then-use race exists.
    port=$((20000 + RANDOM % 40000))
    {
      cat <<CONF
[global]
  smb ports = $port
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  multicast dns register = no
  server role = standalone server
  server min protocol = SMB2_02
  workgroup = LANHAULTEST
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  pid directory = $dir/pid
  private dir = $dir/private
  ncalrpc dir = $dir/ncalrpc
  binddns dir = $dir/binddns
  log file = $dir/log/log.%m
  max log size = 1000
  log level = 1
  passdb backend = tdbsam:$dir/private/passdb.tdb
  username map = $dir/users.map
  map to guest = Bad User
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  unix extensions = no
CONF
      local s name path
      for s in "${shares[@]}"; do
        name=${s%%=*} path=${s#*=}
        printf '[%s]\n  path = %s\n  guest ok = yes\n  read only = yes\n' "$name" "$path"
      done
      for s in "${login[@]}"; do
        name=${s%%=*} path=${s#*=}
        printf '[%s]\n  path = %s\n  valid users = daemon\n  read only = yes\n' "$name" "$path"
      done
    } >"$dir/smb.conf"
    if ((attempt == 1)); then
      printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$dir/smb.conf" -a -s daemon >/dev/null 2>&1
    fi
    rm -f "$dir"/pid/*.pid
    smbd -D -s "$dir/smb.conf" -l "$dir/log" </dev/null >/dev/null 2>&1 || continue
    # The port answers after about 0.1 s; a bind failure ends smbd as fast.
    for _ in $(seq 50); do
      if [[ -f $dir/pid/smbd.pid ]] && kill -0 "$(cat "$dir/pid/smbd.pid")" 2>/dev/null &&
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "$port"
        return 0
      fi
      [[ -f $dir/pid/smbd.pid ]] && ! kill -0 "$(cat "$dir/pid/smbd.pid")" 2>/dev/null && break
      sleep 0.05
    done
    stop_server "$dir"
  done
  die "smbd did not start (see $dir/log)"
}

case ${1:-} in
  start) shift; start_server "$@" ;;
  stop) stop_server "${2:?DIR}" ;;
  stop-recorded)
    for record in "${2:?RECORDS}"/*; do
      [[ -f $record ]] || continue
      dir=$(cat "$record")
      [[ -n $dir ]] && stop_server "$dir"
      rm -rf -- "$dir" "$record"
    done
    ;;
  *) die "usage: $0 start DIR [--share NAME=PATH]... [--login-share NAME=PATH]... | stop DIR" ;;
esac
