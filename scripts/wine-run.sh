#!/usr/bin/env bash
# Runs one Windows executable under Wine with the tests' prefix. It refuses
# while COM0 to COM9 of the prefix are not mapped to the test pty pairs: a
# port Wine maps by itself may be a real serial device (COM1 is /dev/ttyS0).
here=$(dirname "$0")
. "$here/wine-env.sh"
. "$here/need-tools.sh"
need_tools wine-run.sh wine:wine
if ! "$here/wine-ports.sh" check; then
  echo "wine-run.sh: COM0 to COM9 of $WINEPREFIX are not mapped to the test pty pairs; run scripts/wine-prefix.sh start first" >&2
  exit 125
fi
exec wine "$@"
