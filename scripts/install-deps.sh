#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config python3 git
  # libraries we call
  libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev brotli libzip-dev zlib1g-dev nlohmann-json3-dev
  # the Linux host
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # end-to-end tests under a virtual display
  xvfb xauth xdotool imagemagick python3-xlib
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev minisign openssl chromium
  # the Windows scenarios run the injected page scripts as a child frame;
  # the page API module is compiled and tested with it (npm: see below)
  nodejs
  # fuzzing (libFuzzer needs clang; clang-19 is the first Debian clang whose
  # C++ support lets libstdc++ 12 enable <expected>)
  clang-19 libclang-rt-19-dev
  # the layout check (.clang-format)
  clang-format-19
  # Windows cross build
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  # its libraries, built from Debian's source packages (scripts/build-mingw-deps.sh)
  dpkg-dev autoconf automake libtool
  # running the cross-built tests
  wine wine64
  # installers and releases (tools/release): makensis, wixl (its own package
  # in Debian 12, beside msitools' msiinfo/msiextract), the cross strip,
  # and Authenticode signing and its checks
  nsis msitools wixl osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm, for the page API module (page-api/): Debian's package, unless the
# Node.js already installed brings its own (NodeSource's does, and conflicts
# with Debian's npm).
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if ((${#missing[@]} > 0)); then
  echo "install-deps: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: run as root (or install the packages above yourself)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
