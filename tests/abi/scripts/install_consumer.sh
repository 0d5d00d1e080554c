#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds a C99 consumer
# against it twice: through find_package(termsdk) and through pkg-config.
set -euo pipefail
build=$1 src=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libtermsdk.so*' -printf '%h\n' | head -1)
test -n "$libdir" || { echo "no libtermsdk.so installed"; exit 1; }
ls -l "$libdir"/libtermsdk.so*

# A sanitizer build's library needs the AddressSanitizer runtime loaded before
# anything else; a plain C consumer does not link it, so preload it for the
# consumer runs only (not for cmake and the compiler).
preload=
if readelf -d "$libdir/libtermsdk.so" | grep -q 'libasan'; then
  preload=$("$cc" -print-file-name=libasan.so)
fi
run_consumer() { (cd "$work" && LD_PRELOAD="$preload" LD_LIBRARY_PATH="$libdir" "$1"); }

# 1. CMake package.
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
run_consumer "$work/cmake-build/consumer"

# 2. pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
"$cc" -std=c99 -Wall -Werror -o "$work/consumer-pc" "$src/consumer.c" $(pkg-config --cflags --libs termsdk)
run_consumer "$work/consumer-pc"
