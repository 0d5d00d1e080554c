#!/usr/bin/env bash
# The C and C++ layout of .clang-format, with clang-format 14 only (Debian
# 12's; other major versions lay out some constructs differently, so a file
# formatted with one would fail the check of another).
#   scripts/format.sh check   fails (listing each difference) when a tracked
#                             C or C++ file is not formatted; changes nothing
#   scripts/format.sh apply   formats every tracked C and C++ file in place
#   scripts/format.sh apply FILE...   formats only these files
# CLANG_FORMAT names the binary when it is not clang-format-14 or
# clang-format on the PATH; it must still be major version 14.
set -euo pipefail
cd "$(dirname "$0")/.."
want=14
mode=${1:-}
case "$mode" in
  check | apply) shift ;;
  *) echo "usage: scripts/format.sh check | apply [FILE...]" >&2; exit 2 ;;
esac
. scripts/need-tools.sh
# clang-format itself is looked for below, by its version.
need_tools format.sh git:git

major() { "$1" --version 2>/dev/null | sed -nE 's/.*clang-format version ([0-9]+)\..*/\1/p' | head -n1; }
tool=""
for c in ${CLANG_FORMAT:-} "clang-format-$want" clang-format; do
  command -v "$c" >/dev/null 2>&1 || continue
  if [ "$(major "$c")" = "$want" ]; then tool=$c; break; fi
  [ -n "$tool" ] || tool_seen="$c $(major "$c")"
done
if [ -z "$tool" ]; then
  echo "format: clang-format $want is needed; found ${tool_seen:-none}." >&2
  echo "format: another major version formats differently. scripts/install-deps.sh installs it (Debian package clang-format-14)" >&2
  echo "format: (Debian 12; on a newer release run this script in a Debian 12 container)." >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || { echo "format: no C or C++ files" >&2; exit 2; }

if [ "$mode" = check ]; then
  # --dry-run -Werror: one diagnostic per difference, and a failure.
  if printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" --style=file --dry-run -Werror; then
    echo "format: ${#files[@]} files formatted"
  else
    echo "format: files above are not formatted; run scripts/format.sh apply" >&2
    exit 1
  fi
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" --style=file -i
  echo "format: ${#files[@]} files formatted in place"
fi
