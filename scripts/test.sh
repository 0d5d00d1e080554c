#!/usr/bin/env bash
# Installs what is missing, builds termsdk and runs the whole test suite:
# once plainly and once under AddressSanitizer + UndefinedBehaviorSanitizer.
#   scripts/test.sh            both builds
#   scripts/test.sh plain      the plain build only
#   scripts/test.sh asan       the sanitizer build only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
jobs=$(nproc)
which=${1:-all}

run_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 120)
}

if [ "$which" = all ] || [ "$which" = plain ]; then
  run_build build
fi
if [ "$which" = all ] || [ "$which" = asan ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_build build-asan -DTERMSDK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
