#!/usr/bin/env bash
# wine_case.sh TERMSIM STATUS "EXPECTED|..." "UNEXPECTED|..." [termsim args...]
# run_case.sh for a Windows program under Wine against the native termsim:
# @PEER0@ in the arguments is the Linux end of the pty pair that the test
# prefix maps to COM0. Skips (77) when there is no native termsim: the
# Windows build has none of its own (scripts/test.sh win32 builds it).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/wine-env.sh"
termsim=$1
shift
if [ ! -x "$termsim" ]; then
  echo "no native termsim at $termsim: skipped"
  exit 77
fi
args=()
for a in "$@"; do args+=("${a//@PEER0@/$TERMSDK_WINE_PORTS/peer0}"); done
exec "$root/tests/termsim/run_case.sh" "$termsim" "${args[@]}"
