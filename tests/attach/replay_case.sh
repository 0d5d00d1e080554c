#!/usr/bin/env bash
# replay_case.sh TERMSIM APP READER SCRIPT
# Records an attached application's sale (termsim --run), checks that the
# recording holds no cardholder data and no PIN digit, replays it against
# the application (no difference, status 0) and against another card (the
# first difference reported, status 8).
set -uo pipefail
termsim=$1 app=$2 reader=$3 script=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rec="$work/sale.jsonl"
fail=0
readers=contact,contactless,stripe
[ "$reader" = stripe ] && readers=stripe
timeout 60 "$termsim" --headless --workdir "$work/data" --reader "$readers" --record "$rec" --script "$script" \
  --run -- "$app" "$reader" >"$work/rec.txt" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { echo "the recorded sale exited with $rc"; cat "$work/rec.txt"; exit 1; }
grep -q '"type":"apdu"\|"type":"key"' "$rec" || { echo "nothing recorded"; fail=1; }
# The PAN (whole, or its first 12 digits, as text or as the hex of its
# characters), the cardholder's name and the PIN digits stay out.
hexof() { printf %s "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }
for secret in 4000000000000002 400000000000 "$(hexof 4000000000000002)" "TEST/CARDHOLDER" "$(hexof TEST/CARDHOLDER)"; do
  if grep -qiF -- "$secret" "$rec"; then echo "the recording holds $secret"; fail=1; fi
done
if grep -qE '"key":"[0-9]"' "$rec" && [ "$(grep -cE '"key":"\*"' "$rec")" -ne 4 ]; then
  echo "the PIN's four digits are not recorded as *"; fail=1
fi
timeout 60 "$termsim" --headless --workdir "$work/data2" --reader "$readers" --replay "$rec" \
  --run -- "$app" "$reader" >"$work/same.txt" 2>&1
rc=$?
if [ "$rc" -ne 0 ] || grep -q difference "$work/same.txt"; then
  echo "the replay exited with $rc or reported a difference"; cat "$work/same.txt"; fail=1
fi
timeout 60 "$termsim" --headless --workdir "$work/data3" --reader "$readers" --card issuer-declines --replay "$rec" \
  --run -- "$app" "$reader" >"$work/other.txt" 2>&1
rc=$?
if [ "$rc" -ne 8 ] || ! grep -q "replay: the first difference is" "$work/other.txt"; then
  echo "the replay with another card exited with $rc, expected 8 and the first difference"; cat "$work/other.txt"; fail=1
fi
exit $fail
