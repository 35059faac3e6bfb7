#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross build (libsodium,
# brotli, zlib, libzip, curl with Schannel) as static MinGW-w64 libraries from
# Debian's source packages, into a prefix outside the clone:
#
#   VARNEL_MINGW_PREFIX   where they go (default /var/cache/varnel/mingw-x86_64)
#
# The prefix is built once and reused. It holds a stamp with this script's
# checksum, so that a changed script rebuilds it. GoogleTest is not built
# here: the cross build compiles Debian's /usr/src/googletest itself.
#
# Only Debian's archive is used: `apt-get source`, with deb-src entries for
# the configured archive added when there are none.
set -euo pipefail

script_path=$(readlink -f "${BASH_SOURCE[0]}")
prefix=${VARNEL_MINGW_PREFIX:-/var/cache/varnel/mingw-x86_64}
triple=x86_64-w64-mingw32
jobs=2

script_sum=$(sha256sum "$script_path" | cut -d' ' -f1)
stamp="$prefix/.varnel-deps-stamp"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$script_sum" ]]; then
  echo "mingw-deps: $prefix is up to date"
  exit 0
fi

mkdir -p "$(dirname "$prefix")"
# Two builds at once (several checkouts, several engineers) would fight over
# the same prefix; the second waits and then finds it built.
exec 9>"$prefix.lock"
flock 9
if [[ -f "$stamp" && "$(cat "$stamp")" == "$script_sum" ]]; then
  echo "mingw-deps: $prefix is up to date"
  exit 0
fi

for tool in "$triple-gcc-posix" "$triple-g++-posix" "$triple-ar" "$triple-windres" dpkg-source autoreconf make cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "mingw-deps: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

ensure_deb_src() {
  if grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    return
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "mingw-deps: no deb-src entries in the apt sources; run as root or add them" >&2
    exit 1
  fi
  local list=/etc/apt/sources.list.d/varnel-deb-src
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    # Same archives as the binary entries, source types only.
    sed -n 's/^Types:.*$/Types: deb-src/;p' /etc/apt/sources.list.d/*.sources >"$list.sources"
  else
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$list.list"
  fi
  echo "mingw-deps: added deb-src entries ($list.*)"
  apt-get update -q
}

# The newest version first; if the archive lacks its files (a mirror without
# the security pool), the release's own version.
fetch_source() {
  local package=$1 codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if ! apt-get source -q --download-only "$package" >fetch.log 2>&1; then
    echo "mingw-deps: newest $package source not available, using $codename's" >&2
    apt-get source -q --download-only "$package/$codename" >>fetch.log 2>&1 || {
      cat fetch.log >&2
      exit 1
    }
  fi
  local dsc
  dsc=$(ls -t "${package}"_*.dsc | head -n 1)
  # apt has checked the files against the signed archive index already.
  dpkg-source -q -x "$dsc" >/dev/null 2>&1
  ls -d "${package}"-*/ | head -n 1 | tr -d /
}

ensure_deb_src

work=$(mktemp -d "${prefix}.build.XXXXXX")
stage="$work/prefix"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "$stage/lib/pkgconfig" "$stage/include"

cat >toolchain.cmake <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH "$stage" /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

cmake_configure() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" \
    -DCMAKE_PREFIX_PATH="$stage" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$build.configure.log"
}

# The final prefix path goes into the pkg-config files, not the staging one.
fix_pc() {
  sed -i "s|$stage|$prefix|g" "$@"
}

echo "mingw-deps: zlib"
src=$(fetch_source zlib)
cmake_configure "$src" zlib-build
ninja -C zlib-build -j "$jobs" zlibstatic >zlib-build.log
cp zlib-build/libzlibstatic.a "$stage/lib/libz.a"
cp "$src/zlib.h" zlib-build/zconf.h "$stage/include/"
cp zlib-build/zlib.pc "$stage/lib/pkgconfig/"

echo "mingw-deps: brotli"
src=$(fetch_source brotli)
cmake_configure "$src" brotli-build -DBROTLI_DISABLE_TESTS=ON
ninja -C brotli-build -j "$jobs" brotlicommon-static brotlidec-static brotlienc-static >brotli-build.log
for lib in common dec enc; do
  cp "brotli-build/libbrotli$lib-static.a" "$stage/lib/libbrotli$lib.a"
  cp "brotli-build/libbrotli$lib.pc" "$stage/lib/pkgconfig/"
done
cp -r "$src/c/include/brotli" "$stage/include/"

echo "mingw-deps: libsodium"
src=$(fetch_source libsodium)
# Debian's tarball is a git snapshot without a generated configure script.
(cd "$src" && autoreconf -fi >../sodium-autoreconf.log 2>&1)
mkdir sodium-build
# No stack protector: it would pull in libssp, which a static program
# does not need.
(cd sodium-build && "../$src/configure" --host="$triple" --prefix="$stage" \
  CC="$triple-gcc-posix" --disable-shared --enable-static --disable-ssp \
  --disable-dependency-tracking >../sodium-build.configure.log &&
  make -j "$jobs" >../sodium-build.log && make install >>../sodium-build.log)

echo "mingw-deps: libzip"
src=$(fetch_source libzip)
# Reading archives is all we need: no encryption back ends, no bzip2/lzma.
cmake_configure "$src" libzip-build \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
ninja -C libzip-build -j "$jobs" install >libzip-build.log

echo "mingw-deps: curl"
src=$(fetch_source curl)
# HTTP and HTTPS only, TLS by Schannel (the Windows certificate store), no
# other TLS library and none of the optional protocol helpers.
cmake_configure "$src" curl-build \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF \
  -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_WOLFSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
  -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON \
  -DENABLE_UNIX_SOCKETS=OFF
ninja -C curl-build -j "$jobs" install >curl-build.log
# curl's CMake copies the compiler's own start-up libraries into libcurl.pc;
# the compiler driver links those itself, in the right place.
sed -i -E 's/ -l(mingw32|gcc|moldname|mingwex)\b//g' "$stage/lib/pkgconfig/libcurl.pc"

rm -rf "$stage/share" "$stage/bin" "$stage/lib/cmake" "$stage/lib/"*.la
fix_pc "$stage/lib/pkgconfig/"*.pc
echo "$script_sum" >"$stage/.varnel-deps-stamp"

rm -rf "$prefix"
mv "$stage" "$prefix"
echo "mingw-deps: installed into $prefix"
