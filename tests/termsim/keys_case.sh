#!/usr/bin/env bash
# keys_case.sh TERMSIM OTHER_KEYS: a demo sale stores the demo keys in a work
# directory; a second termsim in the same directory with --keys OTHER_KEYS
# must sell with those keys (its acquirer holds them) and so be approved.
set -uo pipefail
termsim=$1 other=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for run in "--demo" "--keys $other --demo"; do
  # shellcheck disable=SC2086
  timeout 60 "$termsim" --headless --workdir "$work/data" $run >"$work/out.txt" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || ! grep -qE "^# (emv|acquirer): APPROVED" "$work/out.txt"; then
    echo "not approved (status $rc) with: $run"; cat "$work/out.txt"; fail=1
  fi
done
exit $fail
