#!/usr/bin/env bash
# Maps the Wine prefix's serial ports COM0 to COM9 to pseudo-terminal pairs,
# so that no test under Wine can reach a real serial device (Wine's default
# maps COM1 to /dev/ttyS0).
#
# Each pair is one socat process with two fixed links in $TERMSDK_WINE_PORTS
# (default: the prefix's termsdk-ports folder): com<n>, the end that the
# prefix maps as COM<n>, and peer<n>, the end a test talks to. COM1 to COM9
# are mapped through HKLM\Software\Wine\Ports; Wine ignores COM0 there, so
# dosdevices/com0 is linked by hand. wineserver is restarted once here so
# that the mapping takes effect, never while tests run.
#
# Run by scripts/wine-prefix.sh start; `wine-ports.sh stop` ends the pairs
# (the socat processes it started, by their recorded PIDs); `wine-ports.sh
# check` succeeds only while the mapping stands (scripts/wine-run.sh asks).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
dir=$TERMSDK_WINE_PORTS

pair_alive() {
  local n=$1 pid
  [ -f "$dir/socat$n.pid" ] || return 1
  pid=$(cat "$dir/socat$n.pid")
  kill -0 "$pid" 2>/dev/null || return 1
  [ -e "$dir/com$n" ] && [ -e "$dir/peer$n" ]
}

stop_pairs() {
  local n pid
  for n in 0 1 2 3 4 5 6 7 8 9; do
    if [ -f "$dir/socat$n.pid" ]; then
      pid=$(cat "$dir/socat$n.pid")
      kill "$pid" 2>/dev/null || true
      rm -f "$dir/socat$n.pid"
    fi
  done
}

# True when every pair runs and COM0 to COM9 of the prefix map to them.
mapped_to_pairs() {
  local n
  for n in 0 1 2 3 4 5 6 7 8 9; do
    pair_alive "$n" || return 1
    [ "$(readlink "$WINEPREFIX/dosdevices/com$n" 2>/dev/null)" = "$dir/com$n" ] || return 1
  done
}

case "${1:-start}" in
  stop) stop_pairs; exit 0 ;;
  check) mapped_to_pairs; exit $? ;;
esac

. "$here/need-tools.sh"
need_tools wine-ports.sh socat:socat wine:wine wineserver:wine
mkdir -p "$dir"

for n in 0 1 2 3 4 5 6 7 8 9; do
  pair_alive "$n" && continue
  rm -f "$dir/com$n" "$dir/peer$n"
  setsid socat pty,raw,echo=0,link="$dir/com$n" pty,raw,echo=0,link="$dir/peer$n" \
    </dev/null >/dev/null 2>"$dir/socat$n.log" &
  echo $! >"$dir/socat$n.pid"
done
# Wait (with a deadline) until every pair has made both links.
for _ in $(seq 100); do
  ok=1
  for n in 0 1 2 3 4 5 6 7 8 9; do
    { [ -e "$dir/com$n" ] && [ -e "$dir/peer$n" ]; } || ok=0
  done
  [ $ok = 1 ] && break
  sleep 0.1
done
for n in 0 1 2 3 4 5 6 7 8 9; do
  pair_alive "$n" || { echo "wine-ports.sh: pair $n did not start" >&2; cat "$dir/socat$n.log" >&2; exit 1; }
done

# The mapping, once per prefix; wineserver restarted so that it takes effect.
mapped=1
for n in 1 2 3 4 5 6 7 8 9; do
  [ "$(readlink "$WINEPREFIX/dosdevices/com$n" 2>/dev/null)" = "$dir/com$n" ] || mapped=0
done
[ "$(readlink "$WINEPREFIX/dosdevices/com0" 2>/dev/null)" = "$dir/com0" ] || mapped=0
if [ $mapped = 0 ]; then
  for n in 1 2 3 4 5 6 7 8 9; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$dir/com$n" /f >/dev/null 2>&1
  done
  wineserver -w
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # The device manager rebuilds dosdevices/com1..9 from the registry when the
  # prefix starts again; com0 is ours to link.
  ln -sfn "$dir/com0" "$WINEPREFIX/dosdevices/com0"
  wine cmd /c exit >/dev/null 2>&1 || true
  for n in 1 2 3 4 5 6 7 8 9; do
    link=$(readlink "$WINEPREFIX/dosdevices/com$n" 2>/dev/null || true)
    if [ "$link" != "$dir/com$n" ]; then
      echo "wine-ports.sh: COM$n maps to '${link}', not $dir/com$n" >&2
      exit 1
    fi
  done
fi
