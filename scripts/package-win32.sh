#!/usr/bin/env bash
# Builds the Windows zip (termsdk-<version>-win32.zip) with CPack and checks
# it as a user would use it: the files it holds, a stripped DLL with its
# version resource, the C example built against the unpacked zip with MinGW
# (its Makefile and pkg-config) and run under Wine, and the MSVC import
# library: a program without any C runtime, compiled by clang in MSVC mode
# and linked by lld-link against termsdk.lib, runs under Wine, calls exports
# and releases library buffers with termsdk_free while the heap checks of
# Wine (WINEDEBUG=warn+heap) report no mismatch.
#   scripts/package-win32.sh [BUILD_DIR]     (default build-pkg-win32)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-pkg-win32}
[[ $build = /* ]] || build="$root/$build"
TERMSDK_WIN32=1 scripts/install-deps.sh
. scripts/need-tools.sh
need_tools package-win32.sh cmake:cmake cpack:cmake ninja:ninja-build unzip:unzip make:make \
  i686-w64-mingw32-gcc:g++-mingw-w64-i686-posix i686-w64-mingw32-objdump:binutils-mingw-w64-i686 \
  strings:binutils wine:wine wineserver:wine wineboot:wine lld-link:lld llvm-dlltool:llvm
# clang-cl is in clang-tools (not clang), under LLVM's own bin folder.
clang_cl=$(ls -d /usr/lib/llvm-*/bin/clang-cl 2>/dev/null | sort -V | tail -1 || true)
[ -n "$clang_cl" ] || { echo "package-win32.sh: missing clang-cl (Debian package clang-tools); scripts/install-deps.sh installs it" >&2; exit 1; }

say() { echo "package-win32: $*"; }
fail() { echo "package-win32: FAIL: $*" >&2; exit 1; }

# The preset "mingw-i686-zip", in BUILD_DIR when that names another directory.
cmake --preset mingw-i686-zip -B "$build"
cmake --build "$build" -j "${TERMSDK_JOBS:-$(nproc)}"
rm -f "$build"/packages/*.zip
(cd "$build" && cpack -G ZIP)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=termsdk-${version}-win32
zip=$build/packages/$name.zip
[ -f "$zip" ] || fail "no $zip"

work=$(mktemp -d "${TMPDIR:-/tmp}/termsdk-zip-check.XXXXXX")
wine_started=0
cleanup() {
  if [ $wine_started = 1 ]; then scripts/wine-prefix.sh stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ------------------------------------------------------------ contents
unzip -q "$zip" -d "$work"
pkg=$work/$name
for f in bin/termsdk.dll include/termsdk.h lib/termsdk.def lib/libtermsdk.dll.a lib/termsdk.lib \
         lib/pkgconfig/termsdk.pc lib/cmake/termsdk/termsdkConfig.cmake \
         examples/minimal_host.c examples/Makefile LICENSE THIRD-PARTY-NOTICES README-windows.md \
         bin/termsim-client.dll include/termsim_client.h lib/libtermsim-client.dll.a lib/termsim-client.lib \
         lib/termsim-client.def lib/pkgconfig/termsim-client.pc lib/cmake/termsim-client/termsim-clientConfig.cmake \
         examples/own_app/own_app.c examples/own_app/README.md; do
  [ -f "$pkg/$f" ] || fail "the zip lacks $name/$f"
done
# The client DLL needs termsdk.dll, Winsock and the system's C runtime only.
client_dlls=$(i686-w64-mingw32-objdump -p "$pkg/bin/termsim-client.dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$client_dlls" = "kernel32.dll msvcrt.dll termsdk.dll ws2_32.dll " ] ||
  fail "termsim-client.dll imports $client_dlls"
# own_app builds with MinGW against the unpacked zip.
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -I"$pkg/include" -o "$work/own_app.exe" \
  "$pkg/examples/own_app/own_app.c" -L"$pkg/lib" -ltermsim-client -ltermsdk ||
  fail "own_app does not build against the zip"
say "the zip carries the attach client; own_app builds against it"
# termsim.exe, with its data directory, beside the DLL it runs on; it is
# linked statically (the MinGW runtime, libgcrypt) and needs no other DLL.
for f in bin/termsim.exe share/termsim/demo-keys.txt share/termsim/terminal.json \
         share/termsim/profiles/online-pin.json share/termsim/keys/issuer-master-keys.json \
         share/termsim/web/index.html share/termsim/web/app.js share/termsim/web/style.css; do
  [ -f "$pkg/$f" ] || fail "the zip lacks $name/$f"
done
termsim_dlls=$(i686-w64-mingw32-objdump -p "$pkg/bin/termsim.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
for d in $termsim_dlls; do
  case "$d" in
    termsdk.dll | kernel32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | advapi32.dll | bcrypt.dll | user32.dll) ;;
    *) fail "termsim.exe imports $d, which the zip does not hold and Windows does not have" ;;
  esac
done
if i686-w64-mingw32-objdump -h "$pkg/bin/termsim.exe" | grep -q '\.debug_'; then fail "termsim.exe is not stripped"; fi
objdump=i686-w64-mingw32-objdump
if $objdump -h "$pkg/bin/termsdk.dll" | grep -q '\.debug_'; then fail "termsdk.dll is not stripped"; fi
# The version resource's texts are UTF-16.
resource=$(strings -el "$pkg/bin/termsdk.dll")
for t in ProductName ProductVersion "$version" "MIT License" termsdk.dll; do
  grep -qF -- "$t" <<<"$resource" || fail "the DLL's version resource lacks \"$t\""
done
# Every export of the DLL is in the .def file and in termsdk.lib.
exports=$($objdump -p "$pkg/bin/termsdk.dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}' | sort)
[ -n "$exports" ] || fail "no export table in termsdk.dll"
def_names=$(awk 'f {print $1} /^EXPORTS/ {f = 1}' "$pkg/lib/termsdk.def" | sort)
[ "$exports" = "$def_names" ] || fail "termsdk.def and the DLL's exports differ"
say "the zip holds $(cd "$work" && find "$name" -type f | wc -l) files; DLL stripped, version resource present"

# ------------------------------------------------------------ Wine
scripts/wine-prefix.sh start
wine_started=1
. scripts/wine-env.sh
scripts/wine-ports.sh check || fail "the Wine prefix's COM ports are not mapped to pty pairs"

# The C example with MinGW, from the unpacked zip (Makefile + pkg-config).
cp -r "$pkg/examples" "$work/example"
PKG_CONFIG_LIBDIR="$pkg/lib/pkgconfig" PKG_CONFIG_PATH= \
  make -s -C "$work/example" CC=i686-w64-mingw32-gcc CFLAGS="-std=c99 -Wall -Wextra -Werror"
exe=$work/example/minimal_host.exe
[ -f "$exe" ] || exe=$work/example/minimal_host
cp "$pkg/bin/termsdk.dll" "$work/example/"
(cd "$work/example" && printf '1 1234\n3' | wine "$exe") >"$work/example.out" 2>"$work/example.err" ||
  fail "minimal_host under Wine: $(cat "$work/example.out" "$work/example.err")"
tr -d '\r' <"$work/example.out" | grep -q '^PIN block: 0636C7B3B41352AC' ||
  fail "minimal_host under Wine: $(cat "$work/example.out")"
say "the example built with MinGW against the zip runs under Wine"

# termsim.exe from the unpacked zip: it finds its data directory from
# itself (bin/../share/termsim) and approves the demo sale.
(cd "$work" && timeout 120 wine "$pkg/bin/termsim.exe" --headless --workdir "$work/termsim-data" --demo) \
  >"$work/termsim.out" 2>&1 || fail "termsim.exe --demo under Wine: $(tail -20 "$work/termsim.out")"
tr -d '\r' <"$work/termsim.out" | grep -q '^PRINTER| RESULT  *APPROVED$' ||
  fail "termsim.exe --demo under Wine did not approve: $(tail -20 "$work/termsim.out")"
say "termsim.exe from the zip approves the demo sale under Wine"

# The MSVC import library, from a program in MSVC mode without a C runtime.
llvm_bin=$(dirname "$clang_cl")
lld_link=$(command -v lld-link)
dlltool=$(command -v llvm-dlltool)
mkdir -p "$work/msvc"
"$dlltool" -m i386 -k -d tests/package/kernel32.def -l "$work/msvc/kernel32.lib"
"$clang_cl" --target=i686-pc-windows-msvc /nologo /c /O2 /GS- /Zl /W4 /WX /clang:-ffreestanding \
  -I"$pkg/include" tests/package/msvc_freestanding.c /Fo"$work/msvc/msvc_freestanding.obj"
"$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib /out:"$work/msvc/msvc_freestanding.exe" \
  "$work/msvc/msvc_freestanding.obj" "$pkg/lib/termsdk.lib" "$work/msvc/kernel32.lib"
cp "$pkg/bin/termsdk.dll" "$work/msvc/"
heap_reports() { grep -E '(warn|err):heap' "$1" || true; }
set +e
(cd "$work/msvc" && WINEDEBUG=warn+heap wine msvc_freestanding.exe) >"$work/msvc.out" 2>"$work/msvc.err"
rc=$?
set -e
tr -d '\r' <"$work/msvc.out"
[ $rc -eq 0 ] || fail "the MSVC-mode program exited with $rc: $(cat "$work/msvc.err")"
[ -z "$(heap_reports "$work/msvc.err")" ] || fail "the heap reported: $(heap_reports "$work/msvc.err")"
# The check can see a mismatch: releasing a library buffer into the
# program's own heap (what a foreign C runtime's free does) is reported.
(cd "$work/msvc" && WINEDEBUG=warn+heap wine msvc_freestanding.exe --own-free) >/dev/null 2>"$work/own-free.err" || true
[ -n "$(heap_reports "$work/own-free.err")" ] ||
  fail "a free into the wrong heap went unreported: the heap check sees nothing"
say "termsdk.lib links an MSVC-mode program; its buffers go back through termsdk_free with no heap report"
say "all checks passed"
