#!/usr/bin/env bash
# Builds what is missing and runs the simulator's demo sale: 12.50 with the
# virtual contact card and PIN 1234, approved by the demo acquirer. Every
# screen and the receipt are printed as text.
#   scripts/demo.sh                 the demo sale
#   scripts/demo.sh --reader xol    the same sale with another card back end
# Interactive: build/tools/termsim/termsim
set -euo pipefail
cd "$(dirname "$0")/.."
TERMSDK_WIN32=0 scripts/install-deps.sh >/dev/null
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target termsim >/dev/null
exec build/tools/termsim/termsim --headless --demo "$@"
