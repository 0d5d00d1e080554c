#!/usr/bin/env bash
# Installs what is missing, builds termsdk and runs the whole test suite:
# once plainly, once under AddressSanitizer + UndefinedBehaviorSanitizer, the
# thread tests under ThreadSanitizer, and the Windows build under Wine.
#   scripts/test.sh            both builds
#   scripts/test.sh plain      the plain build only
#   scripts/test.sh asan       the sanitizer build only
#   scripts/test.sh tsan       the thread tests alone under ThreadSanitizer
#   scripts/test.sh win32      the 32-bit Windows DLL and the suite under Wine
#   scripts/test.sh release    Release builds, native and mingw, built only
#   scripts/test.sh docs       the API reference; fails on an undocumented export
# Every build treats warnings as errors (TERMSDK_WERROR).
# TERMSDK_JOBS sets the parallelism (the machine's CPU count unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
which=${1:-all}
if [ "$which" = plain ] || [ "$which" = asan ] || [ "$which" = tsan ] || [ "$which" = docs ]; then export TERMSDK_WIN32=0; fi
scripts/install-deps.sh
jobs=${TERMSDK_JOBS:-$(nproc)}

configure_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMSDK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
}
run_build() {
  local dir=$1
  configure_build "$@"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 120)
}

if [ "$which" = all ] || [ "$which" = plain ]; then
  # The benchmarks are built (not run: scripts/bench.sh does that) so that
  # a change that breaks them is seen.
  run_build build -DTERMSDK_BUILD_BENCH=ON
fi
if [ "$which" = all ] || [ "$which" = asan ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_build build-asan -DTERMSDK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
if [ "$which" = all ] || [ "$which" = tsan ]; then
  # The tests labelled "threads" (two real threads through the calls any
  # thread may make), with the library and the tests built for
  # ThreadSanitizer; the rest of the suite is single-threaded.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  cmake -S "$root" -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMSDK_TSAN=ON -DTERMSDK_WERROR=ON \
    -DTERMSDK_BUILD_TOOLS=OFF
  cmake --build build-tsan -j "$jobs" --target threads_test threads_shared_test
  (cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 120 -L threads --no-tests=error)
fi
if [ "$which" = all ] || [ "$which" = win32 ]; then
  scripts/wine-prefix.sh start
  trap 'scripts/wine-prefix.sh stop' EXIT
  run_build build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DTERMSDK_BUILD_TOOLS=OFF
fi
if [ "$which" = release ]; then
  # Release (-O3) finds warnings that the other builds do not; both
  # toolchains are built with every target, nothing is run. The Windows
  # build lists its tests only when ctest runs, so it needs no Wine here.
  configure_build build-release -DCMAKE_BUILD_TYPE=Release -DTERMSDK_BUILD_BENCH=ON
  configure_build build-win32-release -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DTERMSDK_BUILD_TOOLS=OFF
fi
if [ "$which" = docs ]; then
  cmake -S "$root" -B build-docs -G Ninja -DTERMSDK_BUILD_DOCS=ON -DTERMSDK_BUILD_TESTS=OFF \
    -DTERMSDK_BUILD_TOOLS=OFF
  cmake --build build-docs --target docs
fi
