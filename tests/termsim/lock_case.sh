#!/usr/bin/env bash
# lock_case.sh TERMSIM: a second termsim in a work directory that a
# running termsim holds is refused at once (status 1, a message naming the
# directory and the holder's pid), and the directory is free again when the
# first one has ended.
set -uo pipefail
termsim=$1
work=$(mktemp -d)
first=""
cleanup() { [ -n "$first" ] && kill "$first" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
data="$work/data"
# The first termsim waits in its script (WAIT is termsim's own pause).
"$termsim" --headless --workdir "$data" --script "WAIT60000" >"$work/first.txt" 2>&1 &
first=$!
# It holds the lock once its pid is in the lock file.
deadline=$((SECONDS + 20))
until grep -qx "$first" "$data/termsim.lock" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "the first termsim did not take the lock"; cat "$work/first.txt"; exit 1; }
  sleep 0.05
done
fail=0
timeout 20 "$termsim" --headless --workdir "$data" --demo >"$work/out" 2>"$work/err"
rc=$?
want="termsim: the work directory $data is in use by another termsim (pid $first); give another --workdir"
[ $rc -eq 1 ] || { echo "second termsim exited with $rc, expected 1"; fail=1; }
grep -qxF -- "$want" "$work/err" || { echo "not on stderr: $want"; fail=1; }
[ -s "$work/out" ] && { echo "the second termsim showed screens"; fail=1; }
kill "$first"; wait "$first" 2>/dev/null; first=""
timeout 60 "$termsim" --headless --workdir "$data" --demo >"$work/out" 2>&1 ||
  { echo "the work directory is still refused after the first termsim ended"; fail=1; }
if [ $fail -ne 0 ]; then echo "----- stdout"; cat "$work/out"; echo "----- stderr"; cat "$work/err"; fi
exit $fail
