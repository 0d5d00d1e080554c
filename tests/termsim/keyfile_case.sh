#!/usr/bin/env bash
# keyfile_case.sh TERMSIM STATUS TEXT CONTENT
# Writes CONTENT (printf %b escapes: \n, \r) to a key file and runs the demo
# sale with it. A bad file (STATUS not 0) must stop termsim before any
# screen with TEXT on stderr; a good one must sell with TEXT on stdout.
# @FILE@ in TEXT is the key file's path.
set -uo pipefail
termsim=$1 want_rc=$2 text=$3 content=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys="$work/keys.txt"
printf '%b' "$content" >"$keys"
text=${text//@FILE@/$keys}
timeout 60 "$termsim" --headless --workdir "$work/data" --keys "$keys" --demo >"$work/out" 2>"$work/err"
rc=$?
fail=0
if [ "$rc" -ne "$want_rc" ]; then echo "termsim exited with $rc, expected $want_rc"; fail=1; fi
if [ "$want_rc" -ne 0 ]; then
  grep -qxF -- "termsim: $text" "$work/err" || { echo "not on stderr: termsim: $text"; fail=1; }
  [ -s "$work/out" ] && { echo "a bad key file still showed screens"; fail=1; }
else
  grep -qF -- "$text" "$work/out" || { echo "missing on stdout: $text"; fail=1; }
fi
if [ $fail -ne 0 ]; then echo "----- stdout"; cat "$work/out"; echo "----- stderr"; cat "$work/err"; fi
exit $fail
