#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over every translation
# unit of the dev build (build/compile_commands.json) and of the fuzz build
# (build-fuzz/compile_commands.json, the fuzz targets only), and prints each
# finding once with a count per check. Fails when there is any finding.
#   scripts/tidy.sh              the whole tree
#   scripts/tidy.sh source/Pci.cpp tests/unit/pci_test.cpp   only these files
# The checks' names and behaviour change between clang-tidy releases, so
# only major version 14 (Debian 12's) is used. TERMSDK_JOBS sets the
# parallelism (the CPU count unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TERMSDK_JOBS:-$(nproc)}
want=14
. scripts/need-tools.sh
# clang-tidy itself is looked for below, by its version.
need_tools tidy.sh cmake:cmake ninja:ninja-build

pick() {
  local c
  for c in "clang-tidy-$want" clang-tidy; do
    if command -v "$c" >/dev/null 2>&1 && "$c" --version | grep -Eq "version $want\."; then
      echo "$c"; return 0
    fi
  done
  return 1
}
if ! tidy=$(pick); then
  found=$(command -v clang-tidy >/dev/null 2>&1 && clang-tidy --version | grep -Eo 'version [0-9.]+' || echo "none")
  echo "tidy: clang-tidy $want is needed (found: $found); scripts/install-deps.sh installs it (Debian package clang-tidy-14)" >&2
  exit 2
fi
runner=$(command -v "run-clang-tidy-$want" || command -v run-clang-tidy || true)
[ -n "$runner" ] || { echo "tidy: run-clang-tidy is missing (Debian package clang-tidy-14)" >&2; exit 2; }

# Configuring writes compile_commands.json and the generated headers.
cmake --preset dev >/dev/null
dbs=(build)
if command -v clang++ >/dev/null 2>&1; then
  cmake --preset fuzz >/dev/null
  dbs+=(build-fuzz)
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=('^'"$root"'/(source|include|tests|tools|bench|examples)/')
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for db in "${dbs[@]}"; do
  filter=("${files[@]}")
  # The fuzz build's other units are the dev build's again.
  [ "$db" = build-fuzz ] && [ $# -eq 0 ] && filter=('^'"$root"'/fuzz/')
  "$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$db" -j "$jobs" -quiet \
    -extra-arg=-Wno-unknown-warning-option "${filter[@]}" >>"$out" 2>/dev/null || true
done

# A header's finding comes once per unit that includes it: each is kept once.
# (run-clang-tidy asks for colour; the escapes are taken out.)
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\[[a-z0-9.,-]+\]$' | sort -u || true)
if [ -z "$findings" ]; then
  echo "tidy: no findings"
  exit 0
fi
printf '%s\n' "$findings" | sed "s|^$root/||"
echo
echo "tidy: findings per check:"
printf '%s\n' "$findings" | sed -E 's/.*\[([a-z0-9.,-]+)\]$/\1/' | sort | uniq -c | sort -rn
exit 1
