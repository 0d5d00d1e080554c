#!/usr/bin/env bash
# Builds the Debian packages (libtermsdk0, libtermsdk-dev, termsim) with
# CPack and checks them: their Depends, the shlibs file, the contents and
# termsim's RUNPATH on this machine; then, in a clean Debian 12 root made
# with debootstrap from this machine's Debian mirror, installs them with apt,
# builds the C example with pkg-config and runs the scripted demo sale of
# the installed termsim.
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
# The preset "deb", in BUILD_DIR when that names another directory.
cmake --preset deb -B "$build"
cmake --build "$build" -j "$(nproc)"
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
for d in "$lib_deb" "$dev_deb" "$sim_deb"; do [ -f "$d" ] || fail "no package $d"; done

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
dpkg-deb -f "$sim_deb" Depends | grep -qE 'libncurses|libtinfo' || fail "termsim: Depends lacks ncurses"
shlibs=$(dpkg-deb -I "$lib_deb" shlibs) || fail "libtermsdk0 has no shlibs file"
[ "$shlibs" = "libtermsdk 0 libtermsdk0 (>= ${version}-1)" ] || fail "libtermsdk0 shlibs is \"$shlibs\""
{ dpkg-deb -I "$lib_deb" postinst 2>/dev/null || true; dpkg-deb -I "$lib_deb" triggers 2>/dev/null || true; } |
  grep -q ldconfig ||
  fail "libtermsdk0 does not run ldconfig"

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
         /usr/libexec/termsim/vcard /usr/libexec/termsim/termsdk-stripe-reader; do
  has_file "$sim_deb" "$f"
done
# No file in two packages.
dups=$(for d in "$lib_deb" "$dev_deb" "$sim_deb"; do dpkg-deb -c "$d" | awk '$1 !~ /^d/ {print $6}'; done | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

mkdir -p "$work/x"
for d in "$lib_deb" "$dev_deb" "$sim_deb"; do dpkg-deb -x "$d" "$work/x"; done
runpath=$(readelf -d "$work/x/usr/bin/termsim" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../lib/$multiarch" ] || fail "termsim RUNPATH is \"$runpath\""
if readelf -S "$work/x/usr/lib/$multiarch/libtermsdk.so.${version}" | grep -q '\.debug_'; then
  fail "libtermsdk.so is not stripped"
fi
# The example's Makefile against the unpacked tree: its termsdk.pc finds the
# tree from its own place.
cp -r "$work/x/usr/share/doc/libtermsdk-dev/examples" "$work/example"
PKG_CONFIG_LIBDIR="$work/x/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_PATH= \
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
cp "$lib_deb" "$dev_deb" "$sim_deb" "$chroot_dir/tmp/debs/"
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
say "all checks passed"
