#!/usr/bin/env bash
# run_case.sh TERMSIM STATUS "EXPECTED|..." "UNEXPECTED|..." [termsim args...]
# Runs termsim headless in a fresh work directory; passes when it exits
# with STATUS, its output holds every EXPECTED text (| separates them) and
# none of the UNEXPECTED ones (an empty string checks nothing). The demo
# acquirer's record (acquirer.txt: every authorisation and reversal) is
# checked as part of the output.
. "$(dirname "$0")/case_common.sh"
termsim=$1 want_rc=$2 expected=$3 unexpected=$4
shift 4
case_run "$termsim" "$want_rc" "$@"
if [ -f "$work/data/acquirer.txt" ]; then
  { echo "----- acquirer.txt"; cat "$work/data/acquirer.txt"; } >>"$out"
fi
case_texts '|' "$expected" "$unexpected"
# With TERMSIM_CHECK_LOG=1: the application's messages (traced by the
# library as they are passed) carry no PAN in clear.
# The PAN is looked for as digits and as the hex of its characters (the
# traces are hex lines).
if [ "${TERMSIM_CHECK_LOG:-0}" = 1 ] && [ -f "$work/data/transaction.log" ] &&
   grep -qiE "4000000000000002|34303030303030303030303030303032" "$work/data/transaction.log"; then
  echo "the PAN appears in clear in transaction.log"; fail=1
fi
# With TERMSIM_CHECK_NO_CR=1 (termsim.exe under Wine): the files termsim
# writes itself (the receipts, the acquirer's record) are written byte for
# byte, with no CRLF of Windows' text mode.
if [ "${TERMSIM_CHECK_NO_CR:-0}" = 1 ]; then
  for f in receipts.txt acquirer.txt; do
    [ -f "$work/data/$f" ] || { echo "no $f"; fail=1; continue; }
    if grep -q $'\r' "$work/data/$f"; then echo "$f has a carriage return"; fail=1; fi
  done
fi
case_end
