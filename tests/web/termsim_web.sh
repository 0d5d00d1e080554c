#!/usr/bin/env bash
# The ctest fixture of a browser test: one termsim of its own, on a port of
# its own.
#   termsim_web.sh start DIR TERMSIM [ARGS...]   starts TERMSIM --headless --web
#       ARGS in the work directory DIR/data, waits for the URL line and
#       writes it to DIR/url (the pid to DIR/pid)
#   termsim_web.sh stop DIR                      ends that termsim and shows its output
# TERMSIM may be a command of several words in TERMSIM_WRAP (wine).
# Output lines of a program under Wine end in CRLF: the \r is stripped.
set -uo pipefail
cmd=$1 dir=$2
shift 2
case "$cmd" in
  start)
    termsim=$1
    shift
    rm -rf "$dir"
    mkdir -p "$dir/data"
    # A session of its own, so that ctest does not wait for it, with its
    # output in a file.
    # shellcheck disable=SC2086
    setsid ${TERMSIM_WRAP:-} "$termsim" --headless --web --workdir "$dir/data" "$@" >"$dir/out.txt" 2>&1 </dev/null &
    echo $! >"$dir/pid"
    deadline=$((SECONDS + ${TERMSIM_WEB_START_SECONDS:-60}))
    while [ $SECONDS -lt $deadline ]; do
      url=$(tr -d '\r' <"$dir/out.txt" | grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}$' || true)
      if [ -n "$url" ]; then
        echo "$url" >"$dir/url"
        echo "termsim at $url"
        exit 0
      fi
      kill -0 "$(cat "$dir/pid")" 2>/dev/null || { echo "termsim ended before its URL line:"; cat "$dir/out.txt"; exit 1; }
      sleep 0.1
    done
    echo "no URL line from termsim in time:"
    cat "$dir/out.txt"
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      pid=$(cat "$dir/pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$dir/pid"
    fi
    [ -f "$dir/out.txt" ] && tail -40 "$dir/out.txt"
    exit 0
    ;;
esac
echo "usage: termsim_web.sh start DIR TERMSIM [ARGS...] | stop DIR" >&2
exit 2
