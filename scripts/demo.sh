#!/usr/bin/env bash
# Builds what is missing and runs the simulator's demo sale: an EMV sale of
# 12.50 with the virtual card (profile "online-pin"), online PIN 1234, the
# ARQC verified by the demo acquirer as issuer and the card's TC. Every
# screen and the receipt are printed as text; the exit status is the sale's
# (0 approved, see termsim --help).
#   scripts/demo.sh                 the sale with the card inserted (Kwt350 link)
#   scripts/demo.sh --tap           the same card tapped (contactless module; no CVM
#                                   below the contactless CVM limit)
#   scripts/demo.sh --pcsc          the card inserted in a virtual PC/SC reader: a
#                                   private pcscd with the vpcd card, started and
#                                   stopped here
#   scripts/demo.sh --reader xol    the sale with another card back end
#   scripts/demo.sh --card offline-pin
#                                   another card profile (tools/devices/card/profiles)
# It installs only what the library and the simulator need (and for --pcsc
# the PC/SC service with its virtual reader) and builds them without the
# tests in build-demo/. Interactive: build-demo/tools/termsim/termsim
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
if [ "$mode" = --pcsc ]; then
  scripts/install-deps.sh demo-pcsc >/dev/null
else
  scripts/install-deps.sh demo >/dev/null
fi
. scripts/need-tools.sh
need_tools demo.sh cmake:cmake ninja:ninja-build g++:g++
if [ ! -f build-demo/build.ninja ]; then
  cmake --preset demo >/dev/null
fi
termsim=build-demo/tools/termsim/termsim
case "$mode" in
  --tap)
    shift
    cmake --build --preset demo >/dev/null
    exec "$termsim" --headless --reader contactless --script "1 1250 ENTER TAP ENTER" "$@"
    ;;
  --pcsc)
    shift
    cmake --build --preset demo --target termsim vcard >/dev/null
    bed=build-demo/demo-pcsc-bed
    vcard=build-demo/tools/devices/vcard/vcard
    scripts/pcsc-bed.sh start "$bed" "$vcard"
    trap 'scripts/pcsc-bed.sh stop "$bed" || true' EXIT
    "$vcard" --send "$bed/vcard.sock" insert >/dev/null
    # pcscd sees the inserted card at its next poll of the reader driver:
    # the script gives it two seconds at the main menu.
    PCSCLITE_CSOCK_NAME="$PWD/$bed/run/pcscd.comm" \
      "$termsim" --headless --reader pcsc --script "WAIT2000 1 1250 ENTER 1234 ENTER ENTER" "$@"
    ;;
  *)
    cmake --build --preset demo >/dev/null
    exec "$termsim" --headless --demo "$@"
    ;;
esac
