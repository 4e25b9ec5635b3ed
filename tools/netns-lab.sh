#!/usr/bin/env bash
# A private network of network namespaces for the discovery tests: nothing it
# starts can send a probe or an announcement on this machine's own network.
#
#   netns-lab.sh up RUN DIR HOSTS [WATCH_PID]
#   netns-lab.sh down RUN DIR
#
# RUN is a run id unique to the caller (a few letters and digits); DIR is a
# folder that must not exist yet (its mkdir claims the run). `up` makes:
#   RUN-lan   bridges br0 and br1 joining the nodes (multicast snooping off)
#   RUN-c     a bare client, 10.213.7.100, no daemon at all (direct mDNS path)
#   RUN-a     a client with a private D-Bus (unix:abstract=lanhaul-RUN, which
#             exists only in that namespace) and an avahi daemon, 10.213.7.101
#   RUN-x     a node without daemons for the test's own responders, 10.213.7.66
#   RUN-m     a client on both segments: 10.213.7.102 and, on eth1, 10.213.8.102
#   RUN-h1..  test hosts 10.213.7.11.., each with smbd (share "pub" holding
#             hello-hostN.txt; its state bind-mounted over /var/lib/samba and
#             /var/log/samba in its private mount namespace), wsdd in
#             server mode (computer name HOSTn, workgroup TESTGRP) and avahi
#             without D-Bus publishing _smb._tcp on port 445
#   RUN-f1    a host like those (FARHOST, 10.213.8.11) on a second bridge br1,
#             which only RUN-m also reaches
# and writes DIR/lab.env (names, addresses, the D-Bus address). Both ends of
# every veth live in namespaces, so nothing appears in the root namespace.
# With WATCH_PID, a watcher tears the lab down once that process is gone, so
# a crashed test leaves nothing behind.
#
# `down` ends exactly what that run made: the processes in its namespaces
# (TERM, up to 3 s, then KILL: this catches the samba helpers reparented to
# init), then the namespaces, then DIR. It may be called more than once.
# Needs root, iproute2, samba, wsdd, avahi-daemon, dbus.
set -euo pipefail

net=10.213.7
far=10.213.8

die() {
  echo "netns-lab: $*" >&2
  exit 1
}

ns_list() {  # every namespace of the run, the bridge last
  local dir=$1
  [[ -f $dir/namespaces ]] && tac "$dir/namespaces"
  return 0
}

down() {
  local run=$1 dir=$2
  [[ -d $dir ]] || return 0
  mkdir "$dir/.down" 2>/dev/null || return 0  # another teardown is at work
  local ns pids
  local -a all=()
  mapfile -t all < <(ns_list "$dir")
  for ns in "${all[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] && kill -TERM $pids 2>/dev/null || true
  done
  for _ in $(seq 30); do
    local left=""
    for ns in "${all[@]}"; do left+=$(ip netns pids "$ns" 2>/dev/null || true); done
    [[ -z $left ]] && break
    sleep 0.1
  done
  for ns in "${all[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] && kill -KILL $pids 2>/dev/null || true
  done
  for ns in "${all[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$dir"
}

add_node() {  # add_node RUN DIR NAME ADDRESS [BRIDGE]
  local run=$1 dir=$2 name=$3 address=$4 bridge=${5:-br0}
  local ns=$run-$name
  ip netns add "$ns"
  echo "$ns" >>"$dir/namespaces"
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set lo up
  add_link "$run" "$name" "$bridge" eth0 "$address"
  # Without a multicast (or default) route a multicast send fails with ENETUNREACH.
  ip -n "$ns" route add 224.0.0.0/4 dev eth0
}

add_link() {  # add_link RUN NAME BRIDGE IFNAME ADDRESS: one more interface of node NAME
  local run=$1 name=$2 bridge=$3 ifname=$4 address=$5
  local ns=$run-$name
  ip -n "$run-lan" link add "v$name$ifname" type veth peer name "$ifname" netns "$ns"
  ip -n "$run-lan" link set "v$name$ifname" master "$bridge" up
  ip -n "$ns" addr add "$address/24" dev "$ifname"
  ip -n "$ns" link set "$ifname" up
}

avahi_conf() {  # avahi_conf FILE HOSTNAME DBUS(yes|no)
  cat >"$1" <<EOF
[server]
host-name=$2
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=$3
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
EOF
}

# Starts a daemon in a namespace in a session of its own (a signal to one
# daemon's process group must not reach another lab's daemons).
start_in() {  # start_in NS LOG CMD...
  local ns=$1 log=$2
  shift 2
  setsid ip netns exec "$ns" "$@" </dev/null >"$log" 2>&1 &
}

wait_for() {  # wait_for SECONDS WHAT LOG CMD...
  local seconds=$1 what=$2 log=$3
  shift 3
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then
      [[ -f $log ]] && tail -n 20 "$log" >&2
      die "timed out waiting for $what"
    fi
    sleep 0.05
  done
}

listening() {  # listening NS PORT
  ip netns exec "$1" ss -Hltn "sport = :$2" | grep -q LISTEN
}

# A test host: smbd with share "pub", wsdd in server mode, avahi without D-Bus.
start_host() {  # start_host RUN DIR NODE COMPUTER ADDRESS NUMBER
  local run=$1 dir=$2 node=$3 upper=$4 address=$5 number=$6
  local lower=${upper,,} h=$dir/$node
  mkdir -p "$h/share" "$h/log" "$h/run" "$h/services"
  (cd "$h" && mkdir -p var/private var/lock var/state var/cache var/pid var/ncalrpc var/binddns)
  echo "hello from $lower" >"$h/share/hello-$lower.txt"
  cat >"$h/smb.conf" <<EOF
[global]
  server role = standalone server
  netbios name = $upper
  workgroup = TESTGRP
  interfaces = $address/24
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  multicast dns register = no
  server min protocol = SMB2_02
  map to guest = Bad User
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  passdb backend = tdbsam:/var/lib/samba/private/passdb.tdb
  private dir = /var/lib/samba/private
  lock directory = /var/lib/samba/lock
  state directory = /var/lib/samba/state
  cache directory = /var/lib/samba/cache
  pid directory = /var/lib/samba/pid
  ncalrpc dir = /var/lib/samba/ncalrpc
  binddns dir = /var/lib/samba/binddns
  log file = /var/log/samba/smbd.log
[pub]
  path = $h/share
  guest ok = yes
  read only = yes
EOF
  cat >"$h/services/smb.service" <<EOF
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
<name>$lower</name>
<service><type>_smb._tcp</type><port>445</port></service>
</service-group>
EOF
  avahi_conf "$h/avahi.conf" "$lower" no
  # samba-dcerpcd writes to /var/log/samba whatever the configuration says,
  # and samba's sockets live in its lock and ncalrpc folders, whose paths
  # must stay short (a long TMPDIR would break them): the host's folders are
  # bind-mounted over the usual places. ip netns exec gives a private mount
  # namespace, so the machine's own /var/lib/samba is neither seen nor touched.
  start_in "$run-$node" "$h/smbd.out" sh -c "mount --bind '$h/log' /var/log/samba && mount --bind '$h/var' /var/lib/samba && exec smbd -F --no-process-group -s '$h/smb.conf' --debug-stdout -d1"
  start_in "$run-$node" "$h/wsdd.log" wsdd -i eth0 -4 -n "$upper" -w TESTGRP -s \
    -U "$(printf '5a1e7e57-0000-4000-8000-%012d' "$number")" -c "$dir/empty" -u nobody:nogroup
  start_in "$run-$node" "$h/avahi.log" sh -c "mount --bind '$h/services' /etc/avahi/services && mount --bind '$h/run' /run/avahi-daemon && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f '$h/avahi.conf'"
}

bus_listening() {  # bus_listening NS NAME
  ip netns exec "$1" ss -Hxl | grep -q "@$2 "
}

up() {
  local run=$1 dir=$2 hosts=$3 watch=${4:-}
  [[ $run =~ ^[A-Za-z0-9]{1,12}$ ]] || die "bad run id '$run'"
  [[ $hosts =~ ^[1-9]$ ]] || die "HOSTS must be 1 to 9"
  mkdir "$dir" || die "$dir exists: run id taken"
  : >"$dir/namespaces"
  if [[ -n $watch ]]; then
    # Tears the lab down when the test process is gone, however it ended.
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.5; done; exec "$2" down "$3" "$4"' \
      watcher "$watch" "$(readlink -f "${BASH_SOURCE[0]}")" "$run" "$dir" </dev/null >/dev/null 2>&1 &
  fi
  lab_ok=0
  trap '[[ $lab_ok == 1 ]] || down "$run" "$dir"' EXIT

  ip netns add "$run-lan"
  echo "$run-lan" >>"$dir/namespaces"
  ip -n "$run-lan" link set lo up
  ip -n "$run-lan" link add br0 type bridge mcast_snooping 0
  ip -n "$run-lan" link set br0 up

  add_node "$run" "$dir" c "$net.100"
  add_node "$run" "$dir" a "$net.101"
  add_node "$run" "$dir" x "$net.66"
  local i
  for i in $(seq "$hosts"); do add_node "$run" "$dir" "h$i" "$net.$((10 + i))"; done
  # A second segment: one host on it alone, one client on both.
  ip -n "$run-lan" link add br1 type bridge mcast_snooping 0
  ip -n "$run-lan" link set br1 up
  add_node "$run" "$dir" f1 "$far.11" br1
  add_node "$run" "$dir" m "$net.102"
  add_link "$run" m br1 eth1 "$far.102"

  mkdir -p /run/avahi-daemon  # the compiled-in folder; each daemon gets a private one over it
  mkdir -m 0755 "$dir/empty"

  # Client with its own system bus and an avahi daemon that serves it.
  local a=$dir/a
  mkdir -p "$a/run" "$a/services"
  # An abstract socket: no path length limit to meet, and it exists only in
  # the client node's network namespace.
  local bus=lanhaul-$run
  cat >"$a/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:abstract=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  avahi_conf "$a/avahi.conf" client yes
  start_in "$run-a" "$a/dbus.log" dbus-daemon --config-file="$a/dbus.conf" --nofork --nopidfile

  for i in $(seq "$hosts"); do start_host "$run" "$dir" "h$i" "HOST$i" "$net.$((10 + i))" "$i"; done
  start_host "$run" "$dir" f1 FARHOST "$far.11" 99

  wait_for 5 "the lab's D-Bus" "$a/dbus.log" bus_listening "$run-a" "$bus"
  start_in "$run-a" "$a/avahi.log" env DBUS_SYSTEM_BUS_ADDRESS="unix:abstract=$bus" sh -c "mount --bind '$a/services' /etc/avahi/services && mount --bind '$a/run' /run/avahi-daemon && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f '$a/avahi.conf'"

  local node
  for node in $(seq -f 'h%g' "$hosts") f1; do
    wait_for 10 "smbd on $node" "$dir/$node/smbd.out" listening "$run-$node" 445
    wait_for 10 "wsdd on $node" "$dir/$node/wsdd.log" listening "$run-$node" 5357
    # avahi answers for a name only once it has probed it (about 0.8 s each
    # for the host name and then the service).
    wait_for 10 "avahi on $node" "$dir/$node/avahi.log" grep -q "successfully established" "$dir/$node/avahi.log"
  done
  wait_for 10 "avahi on the client" "$a/avahi.log" grep -q "Server startup complete" "$a/avahi.log"

  {
    echo "LAB_RUN=$run"
    echo "LAB_HOSTS=$hosts"
    echo "LAB_NET=$net"
    echo "LAB_DBUS=unix:abstract=$bus"  # reachable from inside $run-a only
  } >"$dir/lab.env"
  lab_ok=1
}

case ${1:-} in
  up)
    (($# >= 4)) || die "usage: $0 up RUN DIR HOSTS [WATCH_PID]"
    up "$2" "$3" "$4" "${5:-}"
    ;;
  down)
    (($# == 3)) || die "usage: $0 down RUN DIR"
    down "$2" "$3"
    ;;
  *)
    die "usage: $0 up RUN DIR HOSTS [WATCH_PID] | down RUN DIR"
    ;;
esac
