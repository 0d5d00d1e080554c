#!/usr/bin/env bash
# wine-prefix.sh start|stop: primes the tests' Wine prefix (once) and keeps
# its wineserver running; stop ends that wineserver (and the port pairs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
. "$here/need-tools.sh"
need_tools wine-prefix.sh wine:wine wineboot:wine wineserver:wine
case "${1:-start}" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
    fi
    if [ -x "$here/wine-ports.sh" ]; then "$here/wine-ports.sh"; fi
    # One persistent wineserver for the whole run: test programs that start
    # together then never race to start a server of their own. A server
    # still lingering from the priming makes way for it (one run per prefix
    # at a time; TERMSDK_WINEPREFIX gives a run its own).
    if ! wineserver -p 2>/dev/null; then
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      wineserver -p
    fi
    # Start the prefix's own services once, before test programs start by
    # the dozen (their first start racing each other can leave one hanging).
    wine cmd /c exit >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    if [ -x "$here/wine-ports.sh" ]; then "$here/wine-ports.sh" stop; fi
    ;;
esac
