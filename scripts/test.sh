#!/usr/bin/env bash
# Installs what is missing, builds termsdk and runs the whole test suite:
# once plainly and once under AddressSanitizer + UndefinedBehaviorSanitizer.
#   scripts/test.sh            both builds
#   scripts/test.sh plain      the plain build only
#   scripts/test.sh asan       the sanitizer build only
#   scripts/test.sh win32      the 32-bit Windows DLL and the suite under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
which=${1:-all}
if [ "$which" = plain ] || [ "$which" = asan ]; then export TERMSDK_WIN32=0; fi
scripts/install-deps.sh
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 120)
}

if [ "$which" = all ] || [ "$which" = plain ]; then
  # The benchmarks are built (not run: scripts/bench.sh does that) so that
  # a change that breaks them is seen.
  run_build build -DTERMSDK_BUILD_BENCH=ON
  # The simulator's soak, short: a few hundred EMV sales in one process with
  # flat memory and descriptors (about 45 s; the full 10,000 sales run with
  # "ctest -C soak -R termsim_soak" in the build tree). Not under the
  # sanitizers, whose quarantine grows the memory on purpose.
  if [ -x build/tests/termsim_soak ]; then
    (cd build && TERMSIM_SOAK_SALES=250 ctest -C soak -R '^termsim_soak$' --output-on-failure --timeout 300)
  fi
fi
if [ "$which" = all ] || [ "$which" = asan ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_build build-asan -DTERMSDK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
if [ "$which" = all ] || [ "$which" = win32 ]; then
  scripts/wine-prefix.sh start
  trap 'scripts/wine-prefix.sh stop' EXIT
  run_build build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DTERMSDK_BUILD_TOOLS=OFF
fi
