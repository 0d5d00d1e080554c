#!/usr/bin/env bash
# Installs the Debian packages that building and testing termsdk needs.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libgcrypt20-dev nlohmann-json3-dev
  libpcsclite-dev pcscd vsmartcard-vpcd iproute2 util-linux procps
  socat libncurses-dev tmux nlohmann-json3-dev
  clang libclang-rt-14-dev
)
# The Windows cross build and its Wine test run (scripts/test.sh win32).
if [ "${TERMSDK_WIN32:-1}" = 1 ]; then
  packages+=(g++-mingw-w64-i686-posix libgcrypt-mingw-w64-dev wine wine32:i386)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
