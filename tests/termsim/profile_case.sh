#!/usr/bin/env bash
# profile_case.sh TERMSIM STATUS PROFILE "EXPECTED^..." "UNEXPECTED^..." TVR_SET TVR_CLEAR [termsim args...]
# One card profile's sale in headless termsim (--card PROFILE): passes when
# termsim exits with STATUS (the sale's outcome), its output holds every EXPECTED text and none of the
# UNEXPECTED ones (^ separates texts; "receipt:FIELD" stands for the
# printed line "PRINTER| FIELD"), and the TVR of the sale's "# emv:"
# line has every bit of TVR_SET and none of TVR_CLEAR (10 hex digits each;
# "-" checks no TVR: the sale has no chip result).
. "$(dirname "$0")/case_common.sh"
termsim=$1 want_rc=$2 profile=$3 expected=$4 unexpected=$5 tvrSet=$6 tvrClear=$7
shift 7
case_run "$termsim" "$want_rc" --card "$profile" "$@"
case_texts '^' "$expected" "$unexpected" receipt
if [ "$tvrSet" != - ]; then
  tvr=$(sed -n 's/^# emv: .* TVR \([0-9A-F]\{10\}\) .*/\1/p' "$out" | tail -n 1)
  if [ -z "$tvr" ]; then
    echo "no TVR in the output"; fail=1
  else
    for i in 0 2 4 6 8; do
      b=$((16#${tvr:i:2})) s=$((16#${tvrSet:i:2})) c=$((16#${tvrClear:i:2}))
      if [ $((b & s)) -ne $s ]; then printf 'TVR %s: byte %d lacks bits %02X\n' "$tvr" $((i / 2 + 1)) $((s & ~b)); fail=1; fi
      if [ $((b & c)) -ne 0 ]; then printf 'TVR %s: byte %d has bits %02X\n' "$tvr" $((i / 2 + 1)) $((b & c)); fail=1; fi
    done
  fi
fi
case_end
