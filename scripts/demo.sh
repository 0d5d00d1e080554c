#!/usr/bin/env bash
# Builds what is missing and runs the simulator's demo sale: an EMV sale of
# 12.50 with the virtual card (profile "online-pin"), online PIN 1234, the
# ARQC verified by the demo acquirer as issuer and the card's TC. Every
# screen and the receipt are printed as text.
#   scripts/demo.sh                 the sale with the card inserted (Kwt350 link)
#   scripts/demo.sh --tap           the same card tapped (contactless module; no CVM
#                                   below the contactless CVM limit)
#   scripts/demo.sh --pcsc          the card inserted in a virtual PC/SC reader: a
#                                   private pcscd with the vpcd card, started and
#                                   stopped here
#   scripts/demo.sh --reader xol    the sale with another card back end
#   scripts/demo.sh --card tools/devices/card/profiles/offline-pin.json
#                                   another card profile
# Interactive: build/tools/termsim/termsim
set -euo pipefail
cd "$(dirname "$0")/.."
TERMSDK_WIN32=0 scripts/install-deps.sh >/dev/null
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
mode=${1:-}
case "$mode" in
  --tap)
    shift
    cmake --build build --target termsim >/dev/null
    exec build/tools/termsim/termsim --headless --reader contactless --script "1 1250 ENTER TAP ENTER" "$@"
    ;;
  --pcsc)
    shift
    cmake --build build --target termsim vcard >/dev/null
    bed=build/demo-pcsc-bed
    vcard=build/tools/devices/vcard/vcard
    scripts/pcsc-bed.sh start "$bed" "$vcard"
    trap 'scripts/pcsc-bed.sh stop "$bed" || true' EXIT
    "$vcard" --send "$bed/vcard.sock" insert >/dev/null
    # pcscd sees the inserted card at its next poll of the reader driver:
    # the script gives it two seconds at the main menu.
    PCSCLITE_CSOCK_NAME="$PWD/$bed/run/pcscd.comm" \
      build/tools/termsim/termsim --headless --reader pcsc --script "WAIT2000 1 1250 ENTER 1234 ENTER ENTER" "$@"
    ;;
  *)
    cmake --build build --target termsim >/dev/null
    exec build/tools/termsim/termsim --headless --demo "$@"
    ;;
esac
