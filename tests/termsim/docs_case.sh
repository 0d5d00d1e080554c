#!/usr/bin/env bash
# docs_case.sh TERMSIM README MANPAGE: what the documents say of termsim is
# what it does. The sale captured in the README is what the demo prints
# (the acquirer's port, the receipt's date and time and the card's
# cryptogram aside), and every
# exit status that --help lists stands with the same meaning in the
# README's table and in the man page.
set -uo pipefail
termsim=$1 readme=$2 manpage=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# The card's cryptogram covers the terminal's unpredictable number, so it
# differs from run to run too.
normalise() {
  sed -E 's/127\.0\.0\.1:[0-9]+/127.0.0.1:PORT/; s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}/YYYY-MM-DD HH:MM/
          s/^(PRINTER\| (TC|ARQC|AAC) +)[0-9A-F]{16}/\1CRYPTOGRAM/'
}
timeout 60 "$termsim" --headless --workdir "$work/data" --demo 2>&1 | normalise >"$work/demo.txt"
# The README's capture: the code block after the line that introduces it.
awk '/^A sale as `scripts\/demo.sh` prints it/ {found=1; next}
     found && /^```/ {if (inside) exit; inside=1; next}
     inside {print}' "$readme" | normalise >"$work/readme.txt"
if [ ! -s "$work/readme.txt" ]; then
  echo "no captured sale in $readme"; fail=1
elif ! diff -u "$work/readme.txt" "$work/demo.txt"; then
  echo "the README's captured sale differs from what the demo prints (above: - README, + termsim)"; fail=1
fi
# Each status of --help: "  N  meaning", the meaning up to ':' or '('.
"$termsim" --help | sed -nE 's/^  ([0-9]+)  ([^:(]*[^:( ]).*/\1 \2/p' >"$work/statuses.txt"
[ -s "$work/statuses.txt" ] || { echo "--help lists no exit status"; fail=1; }
while read -r n meaning; do
  grep -qF -- "| $n | $meaning" "$readme" || { echo "README: no row \"| $n | $meaning\""; fail=1; }
  awk -v n="$n" -v m="$meaning" 'prev == ".B " n && index($0, m) == 1 {ok=1} {prev=$0} END {exit !ok}' "$manpage" ||
    { echo "man page: no status $n \"$meaning\""; fail=1; }
done <"$work/statuses.txt"
exit $fail
