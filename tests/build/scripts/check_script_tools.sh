#!/usr/bin/env bash
# check_script_tools.sh SCRIPTS_DIR: every script of SCRIPTS_DIR checks its
# tools with need_tools (scripts/need-tools.sh), and every Debian package
# that those checks name is one that scripts/install-deps.sh installs: a
# fresh machine set up by install-deps.sh then has every tool a script calls.
set -euo pipefail
dir=${1:?usage: check_script_tools.sh SCRIPTS_DIR}
fail=0

# The packages of install-deps.sh: the words of its packages=(...) and
# packages+=(...) lists, comments dropped, each alternative of "a|b" counted.
installed=$(awk '
  /^[[:space:]]*packages\+?=\(/ { on = 1; sub(/^[^(]*\(/, "") }
  on { line = $0; sub(/#.*/, "", line); if (line ~ /\)/) { sub(/\).*/, "", line); on = 0 } print line }
' "$dir/install-deps.sh" | tr -d '"' | tr ' |' '\n\n' | sed '/^$/d' | sort -u)
[ -n "$installed" ] || { echo "no package list found in $dir/install-deps.sh"; exit 1; }

for script in "$dir"/*.sh; do
  name=$(basename "$script")
  case "$name" in
    install-deps.sh|need-tools.sh|wine-env.sh) continue ;;  # the installer and the sourced files
  esac
  # The need_tools calls, continuation lines joined.
  calls=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$script" | grep -E '^[^#]*\bneed_tools[[:space:]]' || true)
  if [ -z "$calls" ]; then
    echo "$name does not check its tools (need_tools)"; fail=1; continue
  fi
  for pair in $(grep -oE '[^[:space:]]+:[a-z0-9][a-z0-9.+-]*' <<<"$calls"); do
    pkg=${pair#*:}
    grep -qx -- "$pkg" <<<"$installed" ||
      { echo "$name needs ${pair%%:*} from $pkg, which install-deps.sh does not install"; fail=1; }
  done
  # A tool looked for outside PATH is named in the script's own message.
  for pkg in $(grep -oE 'Debian package [a-z0-9][a-z0-9.+-]*\)' "$script" | sed 's/^Debian package //; s/)$//'); do
    grep -qx -- "$pkg" <<<"$installed" ||
      { echo "$name names the package $pkg, which install-deps.sh does not install"; fail=1; }
  done
done
[ $fail -eq 0 ] && echo "every script checks its tools; install-deps.sh installs every package they name"
exit $fail
