# Sourced: the environment of every Wine run of the tests. A private 32-bit
# prefix, no X server, no Mono/Gecko prompts, quiet.
export WINEPREFIX=${TERMSDK_WINEPREFIX:-${TMPDIR:-/tmp}/termsdk-wine-$(id -u)}
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
