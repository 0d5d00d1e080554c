#!/usr/bin/env bash
# interactive_run.sh TERMSIM APP: termsim --run with the application on
# termsim's ncurses screen, driven through tmux: the whole Kwt350 sale typed
# on termsim's keyboard (i inserts the card), the receipt in the printer
# pane, and termsim ending with the application's status when it exits.
set -uo pipefail
termsim=$1 app=$2
work=$(mktemp -d)
sock="termsim-run-test-$$"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

screen() { tmux -L "$sock" capture-pane -p -t sim; }
wait_for() {  # wait_for TEXT [seconds]
  local deadline=$((SECONDS + ${2:-20}))
  while [ $SECONDS -lt $deadline ]; do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "not on screen within the deadline: $1"; screen; return 1
}
keys() { tmux -L "$sock" send-keys -t sim "$@"; }

tmux -L "$sock" -f /dev/null new-session -d -s sim -x 120 -y 30 \
  "TERM=xterm $termsim --workdir $work/data --run -- $app kwt350; echo termsim-ended-\$?; sleep 30" || exit 1
wait_for "1.Sale" || exit 1
keys 1;                 wait_for "AMOUNT" || exit 1
keys 1 2 5 0 Enter;     wait_for "INSERT CARD" || exit 1
keys i;                 wait_for "ENTER PIN" || exit 1
keys 1 2 3 4;           wait_for "****" || exit 1
keys Enter;             wait_for "APPROVED" || exit 1
wait_for "RESPONSE CODE                 00" || exit 1
keys Enter;             wait_for "1.Sale" || exit 1
keys 2;                 wait_for "termsim-ended-0" || exit 1
# The application's output went to the work directory, not the screen.
[ -f "$work/data/app.log" ] || { echo "no app.log"; exit 1; }
