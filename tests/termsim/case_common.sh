# Sourced by run_case.sh and profile_case.sh: one headless termsim run in a
# fresh work directory and the checks of its output.
#   case_run TERMSIM STATUS [termsim args...]
#       runs termsim (at most 60 s) with its data in "$work/data" and its
#       output in "$out"; a status other than STATUS is a failure
#   case_texts SEP EXPECTED UNEXPECTED [receipt]
#       every EXPECTED text (SEP separates them) must be in the output and
#       no UNEXPECTED one; an empty text checks nothing. With "receipt", a
#       text "receipt:FIELD" stands for the printed line "PRINTER| FIELD".
#   case_end
#       on a failure prints the output; exits 0 or 1
# A failed check prints one line and sets fail=1.
set -uo pipefail
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"

case_run() {
  local termsim=$1 want_rc=$2 rc
  shift 2
  timeout 60 "$termsim" --headless --workdir "$work/data" "$@" >"$out" 2>&1
  rc=$?
  if [ "$rc" -ne "$want_rc" ]; then echo "termsim exited with $rc, expected $want_rc"; fail=1; fi
}

case_texts() {
  local sep=$1 expected=$2 unexpected=$3 receipt=${4:-} w
  local -a want avoid
  IFS=$sep read -ra want <<<"$expected"
  for w in "${want[@]}"; do
    [ -z "$w" ] && continue
    [ "$receipt" = receipt ] && w=${w/#receipt:/PRINTER| }
    grep -qF -- "$w" "$out" || { echo "missing: $w"; fail=1; }
  done
  IFS=$sep read -ra avoid <<<"$unexpected"
  for w in "${avoid[@]}"; do
    [ -z "$w" ] && continue
    [ "$receipt" = receipt ] && w=${w/#receipt:/PRINTER| }
    if grep -qF -- "$w" "$out"; then echo "unexpected: $w"; fail=1; fi
  done
}

case_end() {
  if [ $fail -ne 0 ]; then echo "----- output"; cat "$out"; fi
  exit $fail
}
