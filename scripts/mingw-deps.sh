#!/usr/bin/env bash
# Builds the two libraries the Windows executable takes from Debian that Debian does not ship
# for mingw-w64: libsodium (the update signatures) and libzip (update archives, with the zlib
# Debian does ship). Both from Debian's own source packages, as static libraries, into one
# prefix (scripts/install-deps.sh installs the tools it uses). Does nothing when that prefix already holds these versions.
set -euo pipefail

prefix=${PINDREL_MINGW_DEPS:-/opt/pindrel/mingw-w64}
sodium_version=1.0.18
zip_version=1.7.3
stamp=$prefix/.built-sodium-$sodium_version-zip-$zip_version
[[ -f $stamp ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
# Source packages come from the same archive as the binary ones.
sources=/etc/apt/sources.list.d/pindrel-src.sources
if [[ ! -f $sources ]]; then
  "${sudo[@]}" tee "$sources" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${sudo[@]}" apt-get update -q </dev/null
fi

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pindrel-mingw-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get source -qq "libsodium=$sodium_version-1+deb12u1" "libzip=$zip_version-1" </dev/null \
  >/dev/null 2>&1 || apt-get source -qq libsodium libzip </dev/null >/dev/null

"${sudo[@]}" mkdir -p "$prefix"
jobs=$(nproc)

(cd "libsodium-$sodium_version" && autoreconf -fi >/dev/null 2>&1 &&
  ./configure -q --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared \
    --enable-static CC=x86_64-w64-mingw32-gcc-posix >/dev/null &&
  make -s -j "$jobs" >/dev/null && "${sudo[@]}" make -s install >/dev/null)

cmake -S "libzip-$zip_version" -B zip-build -G Ninja --log-level=WARNING -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR= \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF >/dev/null
cmake --build zip-build >/dev/null
"${sudo[@]}" cmake --install zip-build >/dev/null

"${sudo[@]}" touch "$stamp"
echo "Built libsodium $sodium_version and libzip $zip_version for mingw-w64 in $prefix"
