#!/usr/bin/env bash
# Builds the benchmarks (optimised, with debug info) and runs them, with the
# PC/SC bed up for the card reader case. Prints, for each case, the
# library's time per operation, its raw baseline's and the ratio. No time is
# ever asserted; the run fails only when a case's library and raw results
# differ.
#   scripts/bench.sh                    every case
#   scripts/bench.sh --filter=Socket    only cases whose name contains the text
#   scripts/bench.sh --smoke            one short round of each (a build check)
#   scripts/bench.sh --update-readme    also write the table into bench/README.md
#   scripts/bench.sh --web              also termsim's browser front (bench/web_bench.py:
#                                       chromium and tmux, against the demo build's termsim)
# Other options go to the program (--rounds=N, --min-ms=MS).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BENCH_BUILD:-build-bench}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

update=0
web=0
args=()
for a in "$@"; do
  case "$a" in
    --update-readme) update=1 ;;
    --web) web=1 ;;
    *) args+=("$a") ;;
  esac
done

TERMSDK_WIN32=0 scripts/install-deps.sh
. scripts/need-tools.sh
need_tools bench.sh cmake:cmake ninja:ninja-build g++:g++
# The preset "bench", in BENCH_BUILD when that names another directory.
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j "${TERMSDK_JOBS:-$(nproc)}"

# The PC/SC bed; without it the card reader case is reported as skipped.
bed="$build/pcsc-bed"
if scripts/pcsc-bed.sh start "$bed" "$build/tools/devices/vcard/vcard"; then
  trap 'scripts/pcsc-bed.sh stop "$bed" || true' EXIT
  export TERMSDK_VCARD_CONTROL="$bed/vcard.sock"
else
  echo "bench: the PC/SC bed did not start; the card reader case is skipped" >&2
fi

out="$build/bench-latest.md"
"$build/bench/termsdk_bench" --markdown "${args[@]}" | tee "$out"
# An application attached to termsim, against the same work in process.
if [ -x "$build/bench/termsim_attach_bench" ]; then
  "$build/bench/termsim_attach_bench" --markdown "${args[@]}" | grep -v '^machine:\|^settings:\|^| benchmark\|^|---' |
    sed '/^$/d' | tee -a "$out"
fi
if [ "$web" = 1 ]; then
  for tool in tmux /usr/bin/chromium /usr/bin/chromedriver; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
  cmake --preset demo >/dev/null
  cmake --build --preset demo -j "${TERMSDK_JOBS:-$(nproc)}" --target termsim
  echo | tee -a "$out"
  /usr/bin/python3 bench/web_bench.py "$root/build-demo/tools/termsim/termsim" | tee -a "$out"
fi

if [ "$update" = 1 ]; then
  readme="$root/bench/README.md"
  {
    sed -n '1,/^<!-- results -->$/p' "$readme"
    echo
    echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs (nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), build RelWithDebInfo:"
    echo
    grep -v '^machine:\|^settings:' "$out" | sed '/^$/d'
    echo
    sed -n '/^<!-- end of results -->$/,$p' "$readme"
  } > "$readme.new"
  mv "$readme.new" "$readme"
  echo "bench: wrote the table into bench/README.md"
fi
