# Sourced: the environment of every Wine run of the tests. A private 32-bit
# prefix, no X server, no Mono/Gecko prompts, quiet.
export WINEPREFIX=${TERMSDK_WINEPREFIX:-${TMPDIR:-/tmp}/termsdk-wine-$(id -u)}
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The folder of the pty pairs behind COM0 to COM9 (scripts/wine-ports.sh).
export TERMSDK_WINE_PORTS=${TERMSDK_WINE_PORTS:-$WINEPREFIX/termsdk-ports}
