#!/usr/bin/env bash
# usage_case.sh TERMSIM STATUS TEXT [termsim args...]
# Runs termsim in a fresh work directory and passes when it exits with
# STATUS and its output (stdout and stderr) holds TEXT.
set -uo pipefail
termsim=$1 want_rc=$2 text=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"
timeout 20 "$termsim" --workdir "$work/data" "$@" >"$out" 2>&1 </dev/null
rc=$?
fail=0
if [ "$rc" -ne "$want_rc" ]; then echo "termsim exited with $rc, expected $want_rc"; fail=1; fi
grep -qF -- "$text" "$out" || { echo "missing: $text"; fail=1; }
if [ $fail -ne 0 ]; then echo "----- output"; cat "$out"; fi
exit $fail
