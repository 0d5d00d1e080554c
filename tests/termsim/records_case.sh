#!/usr/bin/env bash
# records_case.sh TERMSIM: termsim's records of a sale in its work
# directory. A receipt that cannot be written whole (here a file size limit
# stands in for a full disk) is not kept in part, the sale says "RECEIPT NOT
# SAVED" and the run ends with status 9; so does a sale whose line in
# transaction.log cannot be written. receipts.txt is created 0600.
# transaction.log moves to transaction.log.1 at the cap, at start and
# between sales.
set -uo pipefail
termsim=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
sale="1 1250 ENTER INSERT 1234 ENTER ENTER"
check() { if ! eval "$2"; then echo "FAILED: $1"; fail=1; fi; }
size() { stat -c %s "$1"; }

# A normal sale: the receipt whole, owner-only.
timeout 60 "$termsim" --headless --workdir "$work/ok" --script "$sale" >"$work/ok.txt" 2>&1
check "a sale is approved" '[ $? -eq 0 ] || grep -q "emv: APPROVED" "$work/ok.txt"'
check "receipts.txt is 0600" '[ "$(stat -c %a "$work/ok/receipts.txt")" = 600 ]'
check "the receipt is kept whole" 'grep -q "RESULT *APPROVED" "$work/ok/receipts.txt"'
check "the sale has its log line" 'grep -q "^termsim: sale APPROVED AUTH" "$work/ok/transaction.log"'

# The receipts file reaches the file size limit within the receipt: none
# of the receipt is kept, and the run ends with 9.
limit_kib=1024
mkdir -m 700 "$work/full"
head -c $((limit_kib * 1024 - 100)) /dev/zero | tr '\0' 'x' >"$work/full/receipts.txt"
before=$(size "$work/full/receipts.txt")
(ulimit -f "$limit_kib"; trap '' XFSZ
 exec timeout 60 "$termsim" --headless --workdir "$work/full" --script "$sale 1 700 ENTER INSERT 1234 ENTER ENTER") \
  >"$work/full.txt" 2>&1
rc=$?
check "the run ends with 9 (got $rc)" '[ $rc -eq 9 ]'
check "the sale says RECEIPT NOT SAVED" 'grep -q "RECEIPT NOT SAVED" "$work/full.txt"'
check "no part of the receipt is kept" '[ "$(size "$work/full/receipts.txt")" = "$before" ]'
check "the run stopped at the first lost receipt" '[ "$(grep -c "emv: APPROVED" "$work/full.txt")" = 1 ]'

# The log reaches the limit: the sale's line is lost, and so is the run.
mkdir -m 700 "$work/log"
head -c $((limit_kib * 1024 - 10)) /dev/zero | tr '\0' 'x' >"$work/log/transaction.log"
(ulimit -f "$limit_kib"; trap '' XFSZ
 exec timeout 60 "$termsim" --headless --workdir "$work/log" --log-cap 2G --script "$sale") >"$work/log.txt" 2>&1
rc=$?
check "a lost log line ends the run with 9 (got $rc)" '[ $rc -eq 9 ]'
check "and says RECEIPT NOT SAVED" 'grep -q "RECEIPT NOT SAVED" "$work/log.txt"'

# The cap: a log at the cap moves at start (replacing transaction.log.1),
# and again between sales once the sale has filled it.
mkdir -m 700 "$work/cap"
head -c 5000 /dev/zero | tr '\0' 'o' >"$work/cap/transaction.log"
echo "OLDER" >"$work/cap/transaction.log.1"
timeout 60 "$termsim" --headless --workdir "$work/cap" --log-cap 4K --script "4" >/dev/null 2>&1
check "the log moved at start" 'grep -q "^ooooo" "$work/cap/transaction.log.1" && ! grep -q OLDER "$work/cap/transaction.log.1"'
check "a new log began" '[ ! -e "$work/cap/transaction.log" ] || ! grep -q "^ooooo" "$work/cap/transaction.log"'
timeout 60 "$termsim" --headless --workdir "$work/cap" --log-cap 4K --script "$sale $sale" >/dev/null 2>&1
check "the log moved after a sale that filled it" 'grep -q "^termsim: sale APPROVED" "$work/cap/transaction.log.1"'
check "the log stays near the cap" '[ ! -e "$work/cap/transaction.log" ] || [ "$(size "$work/cap/transaction.log")" -lt 16384 ]'
exit $fail
