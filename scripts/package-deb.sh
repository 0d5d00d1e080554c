#!/usr/bin/env bash
# Builds the Debian packages (libtermsdk0, libtermsdk-dev, termsim,
# libtermsim-client0, libtermsim-client-dev) with
# CPack, with the hardening flags of dpkg-buildflags and every timestamp at
# SOURCE_DATE_EPOCH (the last commit's time unless set), and checks them:
# lintian (no error or warning), their Depends, the control area (shlibs,
# symbols against the library, the ldconfig trigger), Multi-Arch, the
# contents, termsim's RUNPATH and that a second packaging run gives the same
# bytes, on this machine; then, in a clean Debian 12 root made
# with debootstrap from this machine's Debian mirror, installs them with apt,
# builds the C example with pkg-config and runs the scripted demo sale of
# the installed termsim, and own_app (built with pkg-config against the
# client) under the installed termsim --run.
#   scripts/package-deb.sh [BUILD_DIR]     (default build-pkg)
# TERMSDK_DEBIAN_MIRROR overrides the mirror read from the apt sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-pkg}
TERMSDK_WIN32=0 scripts/install-deps.sh
. scripts/need-tools.sh
need_tools package-deb.sh cmake:cmake cpack:cmake ninja:ninja-build file:file \
  dpkg-architecture:dpkg-dev dpkg-shlibdeps:dpkg-dev dpkg-gensymbols:dpkg-dev dpkg-buildflags:dpkg-dev \
  debootstrap:debootstrap lintian:lintian make:make readelf:binutils pkg-config:pkg-config

say() { echo "package-deb: $*"; }
fail() { echo "package-deb: FAIL: $*" >&2; exit 1; }

# ------------------------------------------------------------ build
# The build's date: the last commit's, or CHANGELOG.md's in a tree without
# .git (cmake/DebPackages.cmake makes the same choice for cpack alone).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CHANGELOG.md")
fi
export SOURCE_DATE_EPOCH
# Debian's hardening flags (fortify, stack protector, relro and BIND_NOW,
# PIE) and its file-prefix map, which keeps the build folder out of the
# binaries. CMake takes no CPPFLAGS: they join the compile flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
flags=(
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags"
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags"
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags"
)
# The preset "deb", in BUILD_DIR when that names another directory.
cmake --preset deb -B "$build" "${flags[@]}"
cmake --build "$build" -j "${TERMSDK_JOBS:-$(nproc)}"
rm -f "$build"/packages/*.deb
(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
pkgs="$root/$build/packages"
[[ $build = /* ]] && pkgs="$build/packages"
lib_deb="$pkgs/libtermsdk0_${version}-1_${arch}.deb"
dev_deb="$pkgs/libtermsdk-dev_${version}-1_${arch}.deb"
sim_deb="$pkgs/termsim_${version}-1_${arch}.deb"
cli_deb="$pkgs/libtermsim-client0_${version}-1_${arch}.deb"
clidev_deb="$pkgs/libtermsim-client-dev_${version}-1_${arch}.deb"
for d in "$lib_deb" "$dev_deb" "$sim_deb" "$cli_deb" "$clidev_deb"; do [ -f "$d" ] || fail "no package $d"; done
all_debs=("$pkgs"/*.deb)

work=$(mktemp -d "${TMPDIR:-/tmp}/termsdk-deb-check.XXXXXX")
chroot_dir=$work/root
mounted=()
cleanup() {
  local m i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "package-deb: cannot unmount $m" >&2
  done
  if grep -qF " $work/" /proc/mounts; then
    echo "package-deb: something is still mounted under $work; leaving it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# ------------------------------------------------------------ the packages on their own
has_dep() {  # has_dep DEB TEXT: the Depends field holds TEXT
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qF -- "$2" ||
    fail "$(basename "$1"): Depends lacks \"$2\" (is: $(dpkg-deb -f "$1" Depends))"
}
has_file() {  # has_file DEB PATH: the package holds PATH
  dpkg-deb -c "$1" | awk '{print $6}' | sed 's#^\./#/#' | grep -qx -- "$2" ||
    fail "$(basename "$1") lacks $2"
}
exact="libtermsdk0 (= ${version}-1)"
for d in libc6 libgcrypt20 libpcsclite1 libstdc++6; do has_dep "$lib_deb" "$d"; done
has_dep "$dev_deb" "$exact"
has_dep "$sim_deb" "$exact"
has_dep "$cli_deb" "$exact"
has_dep "$clidev_deb" "libtermsim-client0 (= ${version}-1)"
has_dep "$clidev_deb" "libtermsdk-dev (= ${version}-1)"
dpkg-deb -f "$sim_deb" Depends | grep -qE 'libncurses|libtinfo' || fail "termsim: Depends lacks ncurses"
shlibs=$(dpkg-deb -I "$lib_deb" shlibs) || fail "libtermsdk0 has no shlibs file"
[ "$shlibs" = "libtermsdk 0 libtermsdk0 (>= ${version}-1)" ] || fail "libtermsdk0 shlibs is \"$shlibs\""
# ldconfig runs through dpkg's trigger, not from maintainer scripts.
triggers=$(dpkg-deb -I "$lib_deb" triggers 2>/dev/null) || fail "libtermsdk0 has no triggers file"
[ "$triggers" = "activate-noawait ldconfig" ] || fail "libtermsdk0 triggers is \"$triggers\""
for d in "${all_debs[@]}"; do
  for script in preinst postinst prerm postrm; do
    if dpkg-deb -I "$d" "$script" >/dev/null 2>&1; then fail "$(basename "$d") has a $script script"; fi
  done
done
dpkg-deb -I "$lib_deb" symbols >/dev/null 2>&1 || fail "libtermsdk0 has no symbols file"
for d in "$lib_deb" "$dev_deb"; do
  [ "$(dpkg-deb -f "$d" Multi-Arch)" = same ] || fail "$(basename "$d") is not Multi-Arch: same"
done

has_file "$lib_deb" "/usr/lib/$multiarch/libtermsdk.so.0"
has_file "$lib_deb" "/usr/lib/$multiarch/libtermsdk.so.${version}"
has_file "$lib_deb" "/usr/share/doc/libtermsdk0/copyright"
for f in /usr/include/termsdk.h "/usr/lib/$multiarch/libtermsdk.so" "/usr/lib/$multiarch/pkgconfig/termsdk.pc" \
         "/usr/lib/$multiarch/cmake/termsdk/termsdkConfig.cmake" /usr/share/doc/libtermsdk-dev/examples/minimal_host.c \
         /usr/share/doc/libtermsdk-dev/examples/Makefile; do
  has_file "$dev_deb" "$f"
done
for f in /usr/bin/termsim /usr/share/termsim/demo-keys.txt /usr/share/man/man1/termsim.1.gz \
         /usr/share/termsim/terminal.json /usr/share/termsim/profiles/online-pin.json \
         /usr/share/termsim/profiles/card-declines.json /usr/share/termsim/keys/issuer-master-keys.json \
         /usr/share/termsim/web/index.html /usr/share/termsim/web/app.js /usr/share/termsim/web/style.css \
         /usr/libexec/termsim/vcard /usr/libexec/termsim/termsdk-stripe-reader; do
  has_file "$sim_deb" "$f"
done
has_file "$cli_deb" "/usr/lib/$multiarch/libtermsim-client.so.0"
has_file "$cli_deb" /usr/share/doc/libtermsim-client0/copyright
for f in /usr/include/termsim_client.h "/usr/lib/$multiarch/libtermsim-client.so" \
         "/usr/lib/$multiarch/pkgconfig/termsim-client.pc" \
         "/usr/lib/$multiarch/cmake/termsim-client/termsim-clientConfig.cmake" \
         /usr/share/doc/libtermsim-client-dev/examples/own_app.c; do
  has_file "$clidev_deb" "$f"
done
# No file in two packages.
dups=$(for d in "${all_debs[@]}"; do dpkg-deb -c "$d" | awk '$1 !~ /^d/ {print $6}'; done | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

mkdir -p "$work/x"
for d in "${all_debs[@]}"; do dpkg-deb -x "$d" "$work/x"; done
# The symbols file of the package against its library.
cmake -DGENSYMBOLS="$(command -v dpkg-gensymbols)" -DLIB="$work/x/usr/lib/$multiarch/libtermsdk.so.${version}" \
  -DPACKAGE=libtermsdk0 -DVERSION="$version" -DSYMBOLS=cmake/deb/libtermsdk0.symbols -DWORK="$work/symbols" \
  -P cmake/deb/check-symbols.cmake >/dev/null || fail "the symbols file does not match libtermsdk.so"
cmake -DGENSYMBOLS="$(command -v dpkg-gensymbols)" -DLIB="$work/x/usr/lib/$multiarch/libtermsim-client.so.${version}" \
  -DPACKAGE=libtermsim-client0 -DVERSION="$version" -DSYMBOLS=cmake/deb/libtermsim-client0.symbols -DWORK="$work/symbols-client" \
  -P cmake/deb/check-symbols.cmake >/dev/null || fail "the symbols file does not match libtermsim-client.so"
runpath=$(readelf -d "$work/x/usr/bin/termsim" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../lib/$multiarch" ] || fail "termsim RUNPATH is \"$runpath\""
for f in "$work/x/usr/lib/$multiarch/libtermsdk.so.${version}" "$work/x/usr/bin/termsim" \
         "$work/x/usr/libexec/termsim/vcard" "$work/x/usr/libexec/termsim/termsdk-stripe-reader"; do
  sections=$(readelf -S "$f")
  if grep -qE '\.debug_|\.comment' <<<"$sections"; then fail "$f is not stripped (.debug_* or .comment)"; fi
done
# The .pc file of a /usr tree names /usr, so pkg-config leaves the system
# folders out.
pc_prefix=$(PKG_CONFIG_LIBDIR="$work/x/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_PATH= pkg-config --variable=prefix termsdk)
[ "$pc_prefix" = /usr ] || fail "termsdk.pc has prefix \"$pc_prefix\", not /usr"

# lintian: no error and no warning; and none of the info tags that Debian's
# own packaging avoids (hardening, stripping, symbols, documentation).
lintian_out=$work/lintian.out
if ! lintian --info --fail-on error,warning "${all_debs[@]}" >"$lintian_out" 2>&1; then
  cat "$lintian_out" >&2
  fail "lintian"
fi
if grep -E 'hardening-no-|binary-has-unneeded-section|no-symbols-control-file|documentation-outside-usr-share-doc' \
     "$lintian_out" >&2; then
  fail "lintian: the info tags above"
fi
say "lintian: no error or warning in ${#all_debs[@]} packages"

# Reproducible: a second packaging run, after the build's files were
# touched, gives the same bytes.
sums=$(cd "$pkgs" && sha256sum ./*.deb)
find "$build" -maxdepth 1 -name 'libtermsdk.so*' -exec touch {} +
(cd "$build" && cpack -G DEB >/dev/null)
[ "$(cd "$pkgs" && sha256sum ./*.deb)" = "$sums" ] || fail "a second packaging run gave other bytes"
say "a second packaging run gives the same packages"
# The example's Makefile against the unpacked tree.
# The .pc names /usr: the unpacked tree is a sysroot, whose system folders
# pkg-config keeps (they are not the machine's).
cp -r "$work/x/usr/share/doc/libtermsdk-dev/examples" "$work/example"
PKG_CONFIG_LIBDIR="$work/x/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR="$work/x" \
  PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
  make -s -C "$work/example" CFLAGS="-std=c99 -Wall -Wextra -Werror"
(cd "$work/example" && printf '1 1234\n3' | LD_LIBRARY_PATH="$work/x/usr/lib/$multiarch" ./minimal_host) \
  >"$work/example.out" || fail "minimal_host (unpacked tree) failed: $(cat "$work/example.out")"
grep -q '^PIN block: 0636C7B3B41352AC' "$work/example.out" || fail "minimal_host: $(cat "$work/example.out")"
say "packages checked: $(cd "$pkgs" && ls ./*.deb | tr '\n' ' ')"

# ------------------------------------------------------------ a clean Debian 12
# The mirror: the first source of this machine's apt that serves bookworm
# (one-line .list files and deb822 .sources files).
mirror=${TERMSDK_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                       if ($(i + 1) == "bookworm") { print $i; exit } }')
fi
if [ -z "$mirror" ]; then
  mirror=$({ cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uri = ""; ok = 0; deb = 0
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { split(substr($i, 6), u, " "); uri = u[1] }
             if ($i ~ /^Suites:/) { n = split(substr($i, 8), s, " "); for (j = 1; j <= n; j++) if (s[j] == "bookworm") ok = 1 }
             if ($i ~ /^Types:/ && $i ~ /(^|[ :])deb( |$)/) deb = 1
           }
           if (ok && deb && uri != "") { print uri; exit } }')
fi
[ -n "$mirror" ] || fail "no Debian bookworm mirror in the apt sources (set TERMSDK_DEBIAN_MIRROR)"
say "debootstrap from $mirror"
debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
# termsim opens a pseudo-terminal for its stripe reader: /proc and /dev/pts
# come from the host.
mount -t proc proc "$chroot_dir/proc" && mounted+=("$chroot_dir/proc")
mount --bind /dev/pts "$chroot_dir/dev/pts" && mounted+=("$chroot_dir/dev/pts")
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
# No service that a package brings starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$chroot_dir/usr/sbin/policy-rc.d"
chmod 755 "$chroot_dir/usr/sbin/policy-rc.d"
mkdir -p "$chroot_dir/tmp/debs" "$chroot_dir/tmp/example"
cp "${all_debs[@]}" "$chroot_dir/tmp/debs/"
cp examples/minimal_host.c "$chroot_dir/tmp/example/"

in_root() {
  chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -ec "$1"
}
in_root 'cd /tmp/debs && apt-get update -qq && apt-get install -y -qq -o Dpkg::Use-Pty=0 ./*.deb gcc pkg-config' \
  >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; fail "apt-get install in the clean root"; }
say "installed in the clean root: $(in_root "dpkg-query -W -f='\${Package} \${Version}\n' libtermsdk0 libtermsdk-dev termsim" | tr '\n' ' ')"
in_root 'cd /tmp/example && gcc -std=c99 -Wall -Wextra -Werror -o minimal_host minimal_host.c $(pkg-config --cflags --libs termsdk) && printf "1 1234\n3" | ./minimal_host' \
  >"$work/example-root.out" 2>&1 || { cat "$work/example-root.out" >&2; fail "the example in the clean root"; }
grep -q '^PIN block: 0636C7B3B41352AC' "$work/example-root.out" || { cat "$work/example-root.out" >&2; fail "the example's PIN block"; }
say "the example built with pkg-config runs in the clean root"
pc_flags=$(in_root 'pkg-config --cflags termsdk')
[ -z "$(tr -d ' ' <<<"$pc_flags")" ] || fail "pkg-config --cflags termsdk in the clean root gives \"$pc_flags\", not nothing"
set +e
in_root 'cd / && termsim --headless --demo' >"$work/termsim.out" 2>&1
rc=$?
set -e
# The EMV sale: the acquirer verified the ARQC with the installed issuer
# keys, the card gave its TC.
if [ $rc -ne 0 ] || ! grep -q '^# acquirer: response code 00' "$work/termsim.out" ||
   ! grep -q '^# emv: APPROVED .* TC TVR' "$work/termsim.out"; then
  cat "$work/termsim.out" >&2
  fail "termsim --headless --demo in the clean root (exit $rc)"
fi
say "termsim --headless --demo from the installed package: APPROVED"
# A card profile of the installed data directory, by its name: this card
# declines offline (status 4).
set +e
in_root 'cd / && termsim --headless --workdir /tmp/card-declines --card card-declines --demo' >"$work/termsim-card.out" 2>&1
rc=$?
set -e
if [ $rc -ne 4 ] || ! grep -q 'Declined offline by card' "$work/termsim-card.out"; then
  cat "$work/termsim-card.out" >&2
  fail "termsim --card card-declines in the clean root (exit $rc, expected 4)"
fi
say "termsim --card card-declines from the installed package: declined by the card (status 4)"
# An application of its own, built against the installed client, on the
# installed termsim.
set +e
in_root 'cd /tmp/example && gcc -std=c99 -Wall -Wextra -Werror -o own_app /usr/share/doc/libtermsim-client-dev/examples/own_app.c $(pkg-config --cflags --libs termsim-client) && termsim --headless --workdir /tmp/own-app --script "1 1250 ENTER INSERT 1234 ENTER ENTER" --run -- /tmp/example/own_app' >"$work/own-app.out" 2>&1
rc=$?
set -e
if [ $rc -ne 0 ] || ! grep -q '^# own_app: APPROVED (code 00)' "$work/own-app.out"; then
  cat "$work/own-app.out" >&2
  fail "own_app under termsim --run in the clean root (exit $rc)"
fi
say "own_app built with pkg-config against libtermsim-client-dev, under the installed termsim --run: APPROVED"
say "all checks passed"
