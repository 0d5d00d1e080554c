#!/usr/bin/env bash
# record_case.sh TERMSIM replay READER [REPLAY-ARGS...]
#   Records the demo sale on READER, replays it: no difference (status 0);
#   with REPLAY-ARGS (another card), the replay reports its first
#   difference with status 8.
# record_case.sh TERMSIM clean READER PAN NAME KEYS SCRIPT [TERMSIM-ARGS...]
#   Records SCRIPT on READER and greps the recording as the transaction
#   log's checks do: no PAN (whole, its first 12 digits, its characters in
#   hex), the name (text or hex), the expiry or track 2 after the PAN, no
#   clear offline PIN block; and its keys are KEYS exactly (the PIN digits
#   as "*").
set -uo pipefail
termsim=$1 mode=$2 reader=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rec="$work/sale.jsonl"
fail=0
hexof() { printf %s "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }
case "$mode" in
  replay)
    timeout 60 "$termsim" --headless --workdir "$work/data" --reader "$reader" --demo --record "$rec" >"$work/rec.txt" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] || { echo "the recorded sale exited with $rc"; cat "$work/rec.txt"; exit 1; }
    timeout 60 "$termsim" --headless --workdir "$work/data" --reader "$reader" --replay "$rec" "$@" >"$work/out.txt" 2>&1
    rc=$?
    if [ $# -eq 0 ]; then
      [ "$rc" -eq 0 ] || { echo "the replay exited with $rc, expected 0"; fail=1; }
      if grep -q "difference" "$work/out.txt"; then echo "the replay reports a difference"; fail=1; fi
      # The replay showed the same sale.
      grep -qF "PRINTER| RESULT                  APPROVED" "$work/out.txt" || { echo "no approved receipt"; fail=1; }
    else
      [ "$rc" -eq 8 ] || { echo "the replay exited with $rc, expected 8"; fail=1; }
      grep -q "termsim: replay: the first difference is " "$work/out.txt" || { echo "no first difference"; fail=1; }
      grep -q "termsim: the screen:" "$work/out.txt" || { echo "no screen"; fail=1; }
    fi
    ;;
  clean)
    pan=$1 name=$2 keys=$3 script=$4
    shift 4
    timeout 60 "$termsim" --headless --workdir "$work/data" --reader "$reader" --record "$rec" --script "$script" "$@" \
      >"$work/out.txt" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] || { echo "the sale exited with $rc"; fail=1; }
    [ "$(stat -c %a "$rec")" = 600 ] || { echo "the recording is not owner-only"; fail=1; }
    # The demo PANs are mostly zeros, which amounts and dates hold too: the
    # PAN is looked for whole, by its first twelve digits (all but the four
    # a masked PAN shows) and as the hex of its characters.
    for text in "$pan" "${pan:0:12}" "$(hexof "$pan")" "$name" "$(hexof "$name")" "D3012" "5F2403301231" "241234FF"; do
      if grep -qF -- "$text" "$rec"; then echo "cardholder data $text in the recording"; fail=1; fi
    done
    got=$(grep -o '"key":"[^"]*"' "$rec" | sed 's/"key":"//; s/"$//' | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$keys" ] || { echo "keys recorded: $got, expected: $keys"; fail=1; }
    # The APDUs were recorded (a chip sale); a stripe or PC/SC sale has none.
    if [ "$reader" != stripe ] && [ "$reader" != pcsc ] && ! grep -q '"type":"apdu"' "$rec"; then
      echo "no APDU in the recording"; fail=1
    fi
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
if [ $fail -ne 0 ]; then echo "----- output"; cat "$work/out.txt"; echo "----- recording"; cat "$rec"; fi
exit $fail
