#!/usr/bin/env bash
# Builds what is missing and runs the simulator's demo sale: 12.50 with the
# virtual contact card and PIN 1234, approved by the demo acquirer. Every
# screen and the receipt are printed as text; the exit status is the sale's
# (0 approved, see termsim --help).
#   scripts/demo.sh                 the demo sale
#   scripts/demo.sh --reader xol    the same sale with another card back end
# It installs only what the library and the simulator need and builds them
# without the tests in build-demo/. Interactive: build-demo/tools/termsim/termsim
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo >/dev/null
if [ ! -f build-demo/build.ninja ]; then
  cmake --preset demo >/dev/null
fi
cmake --build --preset demo >/dev/null
exec build-demo/tools/termsim/termsim --headless --demo "$@"
