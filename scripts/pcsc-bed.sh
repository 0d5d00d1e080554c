#!/usr/bin/env bash
# The PC/SC test bed: pcscd with the vpcd virtual reader, inside a private
# network namespace that has only loopback (the reader driver listens on
# every interface), and the virtual card (vcard) in the same namespace.
# Clients outside reach pcscd through its socket file as usual.
#
#   scripts/pcsc-bed.sh start STATE_DIR VCARD_BINARY
#   scripts/pcsc-bed.sh stop  STATE_DIR
#   scripts/pcsc-bed.sh restart STATE_DIR VCARD_BINARY
#
# start leaves the card removed; its control socket is STATE_DIR/vcard.sock
# (see tools/devices/vcard/main.cpp). Every wait has a deadline; stop ends
# only the processes that start recorded, by their PIDs.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|restart STATE_DIR [VCARD_BINARY]" >&2; exit 2; }

# pcscd's socket path is fixed at build time (/run/pcscd/pcscd.comm), so the
# bed runs pcscd in a private mount namespace too, with a directory of its
# own bound over /run/pcscd: several beds (several build trees) can run side
# by side, and a pcscd of the machine is never disturbed. Clients find the
# bed's socket through PCSCLITE_CSOCK_NAME (read by the pcsc-lite client
# library); its directory is the bed's run directory.
pcscd_socket=${PCSCLITE_CSOCK_NAME:-$dir/run/pcscd.comm}
run_dir=$(dirname "$pcscd_socket")
deadline_s=10
. "$(dirname "$0")/need-tools.sh"

say() { echo "pcsc-bed: $*" >&2; }

# alive PID EXPECTED_NAME: the PID runs and its program is EXPECTED_NAME
# (guards against a recorded PID that has been reused).
alive() {
  local pid=$1 name=$2 comm
  [ -n "$pid" ] && [ -r "/proc/$pid/comm" ] || return 1
  comm=$(cat "/proc/$pid/comm" 2>/dev/null) || return 1
  [ "$comm" = "$name" ]
}

# running NAME: the PIDs of live (not zombie) processes called NAME.
running() {
  local pid
  for pid in $(pgrep -x "$1" || true); do
    grep -qs '^State:[[:space:]]*Z' "/proc/$pid/status" || [ ! -d "/proc/$pid" ] || printf '%s ' "$pid"
  done
}

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds or time is up.
wait_until() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.02
  done
}

stop_pid() {
  local file=$1 name=$2 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if alive "$pid" "$name"; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_until 5 bash -c "! [ -d /proc/$pid ] || grep -q '^State:.*Z' /proc/$pid/status"; then
      say "$name ($pid) did not stop, killing it"
      kill -KILL "$pid" 2>/dev/null || true
      wait_until 5 bash -c "! [ -d /proc/$pid ] || grep -q '^State:.*Z' /proc/$pid/status" || true
    fi
  fi
  rm -f "$file"
}

stop() {
  stop_pid "$dir/vcard.pid" vcard
  stop_pid "$dir/pcscd.pid" pcscd
  rm -f "$dir/vcard.sock"
}

start() {
  local vcard=${3:-}
  [ -x "$vcard" ] || { say "no vcard program at '$vcard'"; exit 1; }
  mkdir -p "$dir"
  stop  # what an earlier run of this bed left behind
  [ "$(basename "$pcscd_socket")" = pcscd.comm ] || { say "the socket must be named pcscd.comm: $pcscd_socket"; exit 1; }
  mkdir -p "$run_dir"
  rm -f "$pcscd_socket" "$run_dir/pcscd.pid"
  need_tools pcsc-bed.sh pcscd:pcscd unshare:util-linux nsenter:util-linux setsid:util-linux ip:iproute2 \
    mount:mount pgrep:procps

  # setsid keeps the service out of the caller's process group (ctest's);
  # unshare, sh and setsid exec, so $! is pcscd's own PID.
  setsid unshare --net --mount --propagation private sh -c \
    'mkdir -p /run/pcscd && mount --bind "$1" /run/pcscd && ip link set lo up && exec pcscd --foreground' \
    sh "$run_dir" </dev/null >"$dir/pcscd.log" 2>&1 &
  local ppid=$!
  echo "$ppid" >"$dir/pcscd.pid"
  if ! wait_until $deadline_s bash -c "[ -S $pcscd_socket ] && [ \"\$(cat /proc/$ppid/comm 2>/dev/null)\" = pcscd ]"; then
    say "pcscd did not come up; its log:"; cat "$dir/pcscd.log" >&2 || true
    stop; exit 1
  fi

  setsid nsenter --net="/proc/$ppid/ns/net" "$vcard" --removed --control "$dir/vcard.sock" \
    </dev/null >"$dir/vcard.log" 2>&1 &
  local vpid=$!
  echo "$vpid" >"$dir/vcard.pid"
  if ! wait_until $deadline_s "$vcard" --send "$dir/vcard.sock" ping >/dev/null 2>&1; then
    say "vcard did not come up; its log:"; cat "$dir/vcard.log" >&2 || true
    stop; exit 1
  fi
  # The card reaches the reader driver: pcscd has loaded vpcd and listens.
  if ! "$vcard" --send "$dir/vcard.sock" insert >/dev/null || ! "$vcard" --send "$dir/vcard.sock" remove >/dev/null; then
    say "the virtual card cannot reach the vpcd reader; logs:"
    cat "$dir/pcscd.log" "$dir/vcard.log" >&2 || true
    stop; exit 1
  fi
  say "up: pcscd $ppid, vcard $vpid, control $dir/vcard.sock"
}

case "$cmd" in
  start) start "$@" ;;
  stop) stop ;;
  restart) start "$@" ;;  # start stops what the bed runs first
  *) echo "usage: $0 start|stop|restart STATE_DIR [VCARD_BINARY]" >&2; exit 2 ;;
esac
