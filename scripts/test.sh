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
# Every build treats warnings as errors (TERMSDK_WERROR) and is one of the
# presets (dev, asan, tsan, mingw-i686, release, mingw-i686-release, docs).
# TERMSDK_JOBS sets the parallelism (the machine's CPU count unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
which=${1:-all}
if [ "$which" = plain ] || [ "$which" = asan ] || [ "$which" = tsan ] || [ "$which" = docs ]; then export TERMSDK_WIN32=0; fi
scripts/install-deps.sh
. scripts/need-tools.sh
need_tools test.sh cmake:cmake ctest:cmake ninja:ninja-build g++:g++ pkg-config:pkg-config
case "$which" in
  docs) need_tools test.sh doxygen:doxygen ;;
  win32) need_tools test.sh i686-w64-mingw32-g++:g++-mingw-w64-i686-posix wine:wine wineserver:wine socat:socat ;;
  release) need_tools test.sh i686-w64-mingw32-g++:g++-mingw-w64-i686-posix ;;
  *) need_tools test.sh readelf:binutils pcscd:pcscd ip:iproute2 unshare:util-linux socat:socat tmux:tmux ;;
esac
jobs=${TERMSDK_JOBS:-$(nproc)}

# Every build is a preset of CMakePresets.json: its directory and build type
# are the preset's, the same for a developer's `cmake --preset NAME`.
configure_build() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
}
run_build() {
  local preset=$1
  configure_build "$preset"
  ctest --preset "$preset" -j "$jobs"
}

if [ "$which" = all ] || [ "$which" = plain ]; then
  # The benchmarks are built (not run: scripts/bench.sh does that) so that
  # a change that breaks them is seen.
  run_build dev
  # The simulator's soak, short: a few hundred EMV sales in one process with
  # flat memory and descriptors (about 45 s; the full 10,000 sales run with
  # "ctest --preset soak"). Not under the sanitizers, whose quarantine grows
  # the memory on purpose.
  TERMSIM_SOAK_SALES=250 ctest --preset soak
fi
# The tests' wall-clock upper bounds (a wait that must end soon) are
# multiplied by TERMSDK_TEST_TIME_SCALE: the sanitizers and Wine run the
# same waits several times slower. A value set by the caller (a loaded CI
# machine) is kept.
if [ "$which" = all ] || [ "$which" = asan ]; then
  TERMSDK_TEST_TIME_SCALE=${TERMSDK_TEST_TIME_SCALE:-3} run_build asan
fi
if [ "$which" = all ] || [ "$which" = tsan ]; then
  # The tests labelled "threads" (two real threads through the calls any
  # thread may make), with the library and the tests built for
  # ThreadSanitizer; the rest of the suite is single-threaded.
  TERMSDK_TEST_TIME_SCALE=${TERMSDK_TEST_TIME_SCALE:-3} run_build tsan
fi
if [ "$which" = all ] || [ "$which" = win32 ]; then
  scripts/wine-prefix.sh start
  trap 'scripts/wine-prefix.sh stop' EXIT
  # The Windows programs that attach to termsim need the native one.
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$jobs" --target termsim
  TERMSDK_TEST_TIME_SCALE=${TERMSDK_TEST_TIME_SCALE:-4} run_build mingw-i686
fi
if [ "$which" = release ]; then
  # Release (-O3) finds warnings that the other builds do not; both
  # toolchains are built with every target, nothing is run. The Windows
  # build lists its tests only when ctest runs, so it needs no Wine here.
  configure_build release
  configure_build mingw-i686-release
fi
if [ "$which" = docs ]; then
  configure_build docs
fi
