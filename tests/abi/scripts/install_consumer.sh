#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds a C99 consumer
# against it twice: through find_package(termsdk) and through pkg-config.
set -euo pipefail
build=$1 src=$2 cc=$3
# Extra compiler and linker flags of the consumer (a sanitizer build of the
# library needs its consumers built with the same runtime).
flags=${CONSUMER_FLAGS:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libtermsdk.so*' -printf '%h\n' | head -1)
test -n "$libdir" || { echo "no libtermsdk.so installed"; exit 1; }
ls -l "$libdir"/libtermsdk.so*

# 1. CMake package.
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer")

# 2. pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
"$cc" -std=c99 -Wall -Werror $flags -o "$work/consumer-pc" "$src/consumer.c" $(pkg-config --cflags --libs termsdk)
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/consumer-pc")
