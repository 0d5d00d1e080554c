#!/usr/bin/env bash
# reversal_case.sh TERMSIM STATUS "FIRST RUN ARGS~..." "SECOND RUN ARGS~..." "EXPECTED^..."
# An online approval the terminal cannot complete: the first headless run
# (in a fresh work directory) must end with STATUS, print the voided
# receipt, never fall back to the stripe, and leave its pending reversal
# (mode 0600); the second run, in the same work directory, sends it. Then
# the acquirer's record holds exactly one approval and exactly one
# reversal of it, and no record is left pending. A SECOND RUN of "-" makes
# none: the first run sends the reversal itself (before its next sale).
# EXPECTED texts (^) must stand in the output of the runs.
set -uo pipefail
termsim=$1 want_rc=$2 first=$3 second=$4 expected=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"
IFS='~' read -ra args1 <<<"$first"
IFS='~' read -ra args2 <<<"$second"
fail=0
timeout 60 "$termsim" --headless --workdir "$work/data" "${args1[@]}" >"$out" 2>&1
rc=$?
if [ "$rc" -ne "$want_rc" ]; then echo "the first run exited with $rc, expected $want_rc"; fail=1; fi
if [ "$second" != - ]; then
  pending=("$work"/data/reversal-*.pending)
  if [ ! -e "${pending[0]}" ]; then
    echo "no pending reversal after the first run"; fail=1
  else
    mode=$(stat -c %a "${pending[0]}")
    [ "$mode" = 600 ] || { echo "the pending reversal has mode $mode, not 600"; fail=1; }
  fi
  timeout 60 "$termsim" --headless --workdir "$work/data" "${args2[@]}" >>"$out" 2>&1
fi
[ -f "$work/data/acquirer.txt" ] && { echo "----- acquirer.txt"; cat "$work/data/acquirer.txt"; } >>"$out"
approvals=$(grep -c '^AUTH .* code=00' "$work/data/acquirer.txt" 2>/dev/null)
reversed=$(grep -c '^REVERSAL .* result=reversed' "$work/data/acquirer.txt" 2>/dev/null)
reversals=$(grep -c '^REVERSAL ' "$work/data/acquirer.txt" 2>/dev/null)
[ "$approvals" = 1 ] || { echo "the acquirer approved $approvals times, not once"; fail=1; }
[ "$reversed" = 1 ] && [ "$reversals" = 1 ] ||
  { echo "the acquirer saw $reversals reversals ($reversed reversing), not exactly one"; fail=1; }
if compgen -G "$work/data/reversal-*.pending" >/dev/null; then echo "a reversal is still pending"; fail=1; fi
for avoid in "CHIP ERROR - SWIPE" "FALLBACK" "fallback to the stripe"; do
  if grep -qF -- "$avoid" "$out"; then echo "unexpected: $avoid"; fail=1; fi
done
IFS='^' read -ra want <<<"$expected"
for w in "${want[@]}"; do
  [ -z "$w" ] && continue
  w=${w/#receipt:/PRINTER| }
  grep -qF -- "$w" "$out" || { echo "missing: $w"; fail=1; }
done
if [ $fail -ne 0 ]; then echo "----- output"; cat "$out"; fi
exit $fail
