#!/usr/bin/env bash
# keys_case.sh TERMSIM OTHER_KEYS: the stored keys of a work directory
# follow the key file of each run. Runs in one work directory, in order:
# the demo keys, the demo keys again (nothing stored anew), --keys
# OTHER_KEYS, the demo keys once more (stored again, not "Host MAC error"),
# and the demo keys after one key file was deleted. Every sale must be
# approved, and the keys are stored again exactly when they differ.
set -uo pipefail
termsim=$1 other=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data"
fail=0
step() {  # step NOTICE(yes|no) [termsim args...]
  local notice=$1; shift
  timeout 60 "$termsim" --headless --workdir "$data" "$@" --demo >"$work/out.txt" 2>&1
  local rc=$? bad=0
  [ $rc -eq 0 ] && grep -qE "^# (emv|acquirer): APPROVED" "$work/out.txt" || { echo "not approved (status $rc)"; bad=1; }
  if grep -qF "the stored keys differ from" "$work/out.txt"; then
    [ "$notice" = yes ] || { echo "keys stored again though they matched"; bad=1; }
  else
    [ "$notice" = no ] || { echo "keys that differ were not stored again"; bad=1; }
  fi
  if [ $bad -ne 0 ]; then echo "----- with: $*"; cat "$work/out.txt"; fail=1; fi
}
step no                    # first start: nothing stored yet, stored quietly
step no                    # the same keys: kept
step yes --keys "$other"   # another key file
step yes                   # back to the demo keys
rm -f "$data/macwk.dat"
step yes                   # a key file lost
exit $fail
