#!/usr/bin/env bash
# Installs the Debian packages (Debian 12 or 13) that building and testing
# termsdk needs.
#   scripts/install-deps.sh          the build, the tests, the fuzz targets,
#                                    the Debian packages' build and check and
#                                    (unless TERMSDK_WIN32=0) the Windows
#                                    cross build and its zip's check
#   scripts/install-deps.sh demo     only what scripts/demo.sh needs: the
#                                    library and the simulator, no tests
#   scripts/install-deps.sh demo-pcsc  the same and the PC/SC service with
#                                    its virtual reader (scripts/demo.sh --pcsc)
# The Windows test run needs Wine's 32-bit build (wine32:i386), so this adds
# the i386 architecture to dpkg when it is missing.
set -euo pipefail
which=${1:-all}
# The library and the simulator.
packages=(
  cmake ninja-build g++ binutils pkg-config
  libgcrypt20-dev libpcsclite-dev libncurses-dev nlohmann-json3-dev
  # Boost.Beast and Boost.Asio (header-only): termsim's attach server and
  # its browser front.
  libboost-dev
)
if [ "$which" = demo-pcsc ]; then
  # scripts/pcsc-bed.sh: ip (iproute2), unshare/nsenter/setsid
  # (util-linux), pgrep (procps).
  packages+=(pcscd vsmartcard-vpcd iproute2 util-linux mount procps)
elif [ "$which" != demo ]; then
  # The tests: GoogleTest, the PC/SC bed, pseudo-terminals, the sanitizer
  # and fuzz builds. "a|b" takes the first name the archive knows:
  # libclang-rt-dev follows the release's default clang, the versioned name
  # is the fallback where it is missing.
  packages+=(
    libgtest-dev libgmock-dev
    pcscd vsmartcard-vpcd iproute2 util-linux mount procps
    socat tmux
    clang "libclang-rt-dev|libclang-rt-14-dev"
    # The API reference and its check (scripts/test.sh docs).
    doxygen
    # The browser front's tests: a real browser driven by Selenium.
    chromium chromium-driver python3-selenium
    # The Debian packages (scripts/package-deb.sh): CPack's DEB generator
    # needs file; dpkg-dev has dpkg-architecture, dpkg-shlibdeps,
    # dpkg-gensymbols and dpkg-buildflags; the example builds with make; the
    # clean root comes from debootstrap; lintian checks the packages; git
    # dates the build (SOURCE_DATE_EPOCH) from the last commit.
    file dpkg-dev make debootstrap lintian git
    # The layout and lint checks (scripts/format.sh, scripts/tidy.sh) use
    # major version 14 only; a release without it gets its default, which
    # the scripts refuse with a message.
    "clang-format-14|clang-format" "clang-tidy-14|clang-tidy"
  )
  # The Windows cross build and its Wine test run (scripts/test.sh win32).
  if [ "${TERMSDK_WIN32:-1}" = 1 ]; then
    packages+=(g++-mingw-w64-i686-posix libgcrypt-mingw-w64-dev wine wine32:i386)
    # termsdk.lib (llvm-dlltool) and the zip's check (scripts/package-win32.sh:
    # clang-cl, which is in clang-tools, not in clang, and lld-link for a
    # program in MSVC mode; make for the example).
    packages+=(llvm lld clang-tools unzip make binutils-mingw-w64-i686)
  fi
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do
  IFS='|' read -ra alts <<<"$p"
  have=0
  for a in "${alts[@]}"; do installed "$a" && have=1 && break; done
  [ $have -eq 1 ] || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
names=()
for p in "${missing[@]}"; do
  IFS='|' read -ra alts <<<"$p"
  pick=""
  for a in "${alts[@]}"; do
    if apt-cache show "$a" >/dev/null 2>&1; then pick=$a; break; fi
  done
  [ -n "$pick" ] || { echo "install-deps: no package of $p in the configured archive" >&2; exit 1; }
  names+=("$pick")
done
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  "${names[@]}"
