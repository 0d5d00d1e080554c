#!/usr/bin/env bash
# interactive.sh TERMSIM: drives termsim's ncurses screen through tmux
# (send-keys, capture-pane) for a whole sale and finds the approval and the
# receipt on screen. Waits poll the screen with a deadline.
set -uo pipefail
termsim=$1
work=$(mktemp -d)
sock="termsim-test-$$"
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
  "TERM=xterm $termsim --workdir $work/data; sleep 30" || exit 1
wait_for "1.Sale" || exit 1
keys 1;                 wait_for "AMOUNT" || exit 1
keys 1 2 5 0;           wait_for "12.50" || exit 1
keys Enter;             wait_for "INSERT, TAP OR SWIPE" || exit 1
keys i;                 wait_for "ENTER PIN" || exit 1
keys 1 2 3 4;           wait_for "****" || exit 1
keys Enter;             wait_for "APPROVED" || exit 1
keys Enter;             wait_for "************0002" || exit 1
wait_for "RESULT                  APPROVED" || exit 1
wait_for "1.Sale" || exit 1
# The printer pane keeps clear of the title, the key legend and the status.
intact() {  # intact TEXT: TEXT stands whole at the start of a screen row
  screen | grep -q "^$1" || { echo "overwritten on screen: $1"; screen; exit 1; }
}
intact "termsim - simulated payment terminal"
# A second sale: the first card went out with the first sale, so the
# terminal asks for a card again; its receipt lines reach the legend's rows.
keys 1;                 wait_for "AMOUNT" || exit 1
keys 5 Enter;           wait_for "INSERT, TAP OR SWIPE" || exit 1
keys i;                 wait_for "ENTER PIN" || exit 1
keys 1 2 3 4 Enter;     wait_for "APPROVED" || exit 1
keys Enter;             wait_for "AMOUNT                      0.05" || exit 1
wait_for "1.Sale" || exit 1
intact "termsim - simulated payment terminal"
intact "Keys: 0-9 digits  Enter=ENTER  Esc=CANCEL"
intact "      Backspace=BACKSPACE  Delete=CLEAR  Tab=ALPHA"
intact "Card: i=insert  t=tap  s=swipe  r=remove"
intact "emv: APPROVED"
keys Escape;            # cancel at the menu ends termsim
echo "interactive sale approved"
