# Sourced by the scripts: `need_tools WHO TOOL:PACKAGE...` stops the script
# with one message naming every missing tool and the Debian package that
# brings it. scripts/install-deps.sh installs each of these packages (the
# test build.script_tools_are_installed holds the two lists together).
need_tools() {
  local who=$1 t list=""
  shift
  for t in "$@"; do
    command -v "${t%%:*}" >/dev/null 2>&1 && continue
    list+="${list:+, }${t%%:*} (Debian package ${t#*:})"
  done
  [ -z "$list" ] && return 0
  echo "$who: missing $list; scripts/install-deps.sh installs them" >&2
  exit 1
}
