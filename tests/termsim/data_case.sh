#!/usr/bin/env bash
# data_case.sh TERMSIM DEMO_KEYS: termsim finds its demo keys from where its
# binary is: PREFIX/share/termsim first (an installed termsim), else beside
# the binary (the build tree). A copy of the binary in a made-up prefix
# shows which file it took: a broken key file stops it with that file's name.
set -uo pipefail
termsim=$1 keys=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
mkdir -p "$prefix/bin" "$prefix/share/termsim"
cp "$termsim" "$prefix/bin/termsim"
share="$prefix/share/termsim/demo-keys.txt" beside="$prefix/bin/demo-keys.txt"
fail=0
n=0
case_() {  # case_ STATUS TEXT: runs the copy, TEXT on stdout (0) or stderr
  local want_rc=$1 text=$2
  n=$((n + 1))
  timeout 60 "$prefix/bin/termsim" --headless --workdir "$work/data$n" --demo >"$work/out" 2>"$work/err"
  local rc=$?
  local where=out; [ "$want_rc" -ne 0 ] && where=err
  if [ $rc -ne "$want_rc" ] || ! grep -qF -- "$text" "$work/$where"; then
    echo "case $n: status $rc (expected $want_rc), wanted on std$where: $text"
    cat "$work/out" "$work/err"; fail=1
  fi
}
broken() { echo "TMK 1 00" >"$1"; }
cp "$keys" "$share"; broken "$beside"
case_ 0 "emv: APPROVED"                        # share/termsim before the binary's folder
broken "$share"
case_ 6 "$prefix/bin/../share/termsim/demo-keys.txt:1:"  # and a bad one there is not skipped
rm "$share"; cp "$keys" "$beside"
case_ 0 "emv: APPROVED"                        # the build tree: beside the binary
rm "$beside"
case_ 6 "no demo key file in $prefix/bin/../share/termsim/demo-keys.txt or $beside; give one with --keys FILE"
exit $fail
