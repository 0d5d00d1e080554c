#!/usr/bin/env bash
# usage_case.sh TERMSIM STATUS STREAM TEXT [termsim args...]
# Runs termsim in a fresh work directory and passes when it exits with
# STATUS, TEXT is on STREAM (out or err) and the other stream is empty:
# help and version go to stdout, errors to stderr. @WORK@ in an argument
# or in TEXT is the test's temporary directory.
set -uo pipefail
termsim=$1 want_rc=$2 stream=$3 text=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=()
for a in "$@"; do args+=("${a//@WORK@/$work}"); done
text=${text//@WORK@/$work}
timeout 20 "$termsim" --workdir "$work/data" "${args[@]}" >"$work/out" 2>"$work/err" </dev/null
rc=$?
fail=0
if [ "$rc" -ne "$want_rc" ]; then echo "termsim exited with $rc, expected $want_rc"; fail=1; fi
other=err; [ "$stream" = err ] && other=out
grep -qF -- "$text" "$work/$stream" || { echo "missing on std$stream: $text"; fail=1; }
[ -s "$work/$other" ] && { echo "std$other is not empty"; fail=1; }
if [ $fail -ne 0 ]; then echo "----- stdout"; cat "$work/out"; echo "----- stderr"; cat "$work/err"; fi
exit $fail
