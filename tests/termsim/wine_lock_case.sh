#!/usr/bin/env bash
# wine_lock_case.sh TERMSIM: lock_case.sh for termsim.exe under Wine. The
# lock file holds the Windows pid of the first termsim, which is what the
# second one must name; the directory is free again once the first has
# ended. Output lines end in CRLF under Wine: the \r is stripped.
set -uo pipefail
termsim=$1
work=$(mktemp -d)
first=""
cleanup() { [ -n "$first" ] && kill "$first" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
data="$work/data"
"$termsim" --headless --workdir "$data" --script "WAIT60000" >"$work/first.txt" 2>&1 &
first=$!
deadline=$((SECONDS + 60))
owner=""
until owner=$(grep -xE '[0-9]+' "$data/termsim.lock" 2>/dev/null) && [ -n "$owner" ]; do
  [ $SECONDS -lt $deadline ] || { echo "the first termsim did not take the lock"; cat "$work/first.txt"; exit 1; }
  sleep 0.05
done
fail=0
timeout 60 "$termsim" --headless --workdir "$data" --demo >"$work/out" 2>"$work/err"
rc=$?
want="termsim: the work directory $data is in use by another termsim (pid $owner); give another --workdir"
[ $rc -eq 1 ] || { echo "second termsim exited with $rc, expected 1"; fail=1; }
tr -d '\r' <"$work/err" | grep -qxF -- "$want" || { echo "not on stderr: $want"; fail=1; }
[ -s "$work/out" ] && { echo "the second termsim showed screens"; fail=1; }
kill "$first"; wait "$first" 2>/dev/null; first=""
timeout 60 "$termsim" --headless --workdir "$data" --demo >"$work/out" 2>&1 ||
  { echo "the work directory is still refused after the first termsim ended"; fail=1; }
if [ $fail -ne 0 ]; then echo "----- stdout"; cat "$work/out"; echo "----- stderr"; cat "$work/err"; fi
exit $fail
