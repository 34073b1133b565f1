#!/usr/bin/env bash
# Cross-builds the Windows x64 program into build-windows/brivvane.exe (or
# $BUILD_WINDOWS_DIR) with Debian's MinGW-w64 toolchain, linked statically.
#
# Everything comes from Debian's archive: the toolchain and zlib as packages;
# zstd, libzip and bzip2 (libzip's bzip2 method, as in Debian's libzip) as
# source packages fetched with `apt-get source` and cross-built once into
# build-windows/deps/ (kept across runs; remove the folder to rebuild them);
# BLAKE3 from the C sources in librust-blake3-dev; the header-only libraries
# from their Linux -dev packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_WINDOWS_DIR:-$root/build-windows}
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
mingw=x86_64-w64-mingw32
cc=$mingw-gcc-posix

log() { echo "build-windows: $*"; }

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# --- Debian packages -------------------------------------------------------

packages=(
  cmake make pkg-config dpkg-dev xz-utils
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev librust-blake3-dev
  python3 unicode-data
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
apt_updated=0
apt_update() {
  if ((!apt_updated)); then
    as_root apt-get update -qq -o DPkg::Lock::Timeout=600
    apt_updated=1
  fi
}
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_update
  as_root apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# `apt-get source` needs a deb-src line for the main archive.
if [[ -z $(apt-cache showsrc libzstd 2>/dev/null) ]]; then
  list=/etc/apt/sources.list.d/debian-src.sources
  log "adding the main archive's sources to $list"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  as_root tee "$list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt_updated=0
  apt_update
fi

# The source version to build: the one the Linux build uses (same codec, so
# the same archive bytes), when the archive still serves it; otherwise the
# newest version it serves.
source_version() { # source-package linux-binary-package
  local served linux
  served=$(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V -r -u)
  linux=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || true)
  if [[ -n $linux ]] && grep -qxF "$linux" <<<"$served"; then
    echo "$linux"
  else
    head -n 1 <<<"$served"
  fi
}

# --- Dependencies, cached below $deps ---------------------------------------

mkdir -p "$deps/src" "$prefix/include" "$prefix/lib"
tool_id=$("$cc" --version | head -n 1)

# Fetches and unpacks a source package once; prints the unpacked folder.
fetch_source() { # package version
  local dir="$deps/src/$1-$2"
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir" "$dir.tmp"
    mkdir -p "$dir.tmp"
    # Unpacked as root in a folder the _apt user cannot enter: apt warns that
    # it downloads unsandboxed, which is expected here.
    (cd "$dir.tmp" && apt-get source -qq "$1=$2") >"$dir.log" 2>&1 ||
      { cat "$dir.log" >&2; return 1; }
    local unpacked
    unpacked=$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    mv "$unpacked" "$dir"
    rm -rf "$dir.tmp"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# A dependency is rebuilt when its version, the toolchain or this script's
# recipe for it changes.
is_built() { # name stamp-text
  [[ -f $deps/$1.stamp && $(cat "$deps/$1.stamp") == "$2" ]]
}

cross_cmake() { # source build [options...]
  local src=$1 build=$2
  shift 2
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 ||
    { cat "$build.log"; return 1; }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 ||
    { tail -n 50 "$build.log"; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1
}

# zstd, with multithreading and the legacy formats, as Debian builds it.
zstd_version=$(source_version libzstd libzstd-dev)
zstd_stamp="libzstd $zstd_version; $tool_id; mt legacy static 1"
if ! is_built zstd "$zstd_stamp"; then
  log "building zstd $zstd_version"
  src=$(fetch_source libzstd "$zstd_version")
  cross_cmake "$src/build/cmake" "$deps/build-zstd" \
    -DZSTD_MULTITHREAD_SUPPORT=ON -DZSTD_LEGACY_SUPPORT=ON \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF
  echo "$zstd_stamp" >"$deps/zstd.stamp"
fi

# bzip2 has no CMake build; its library is seven C files.
bzip2_version=$(source_version bzip2 libbz2-dev)
bzip2_stamp="bzip2 $bzip2_version; $tool_id; static 1"
if ! is_built bzip2 "$bzip2_stamp"; then
  log "building bzip2 $bzip2_version"
  src=$(fetch_source bzip2 "$bzip2_version")
  obj=$deps/build-bzip2
  rm -rf "$obj" && mkdir -p "$obj"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    "$cc" -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$obj/$f.o" &
  done
  wait
  rm -f "$prefix/lib/libbz2.a"
  "$mingw-ar" rcs "$prefix/lib/libbz2.a" "$obj"/*.o
  cp "$src/bzlib.h" "$prefix/include/"
  echo "$bzip2_stamp" >"$deps/bzip2.stamp"
fi

# libzip with the methods of Debian's Linux libzip: stored, Deflate (zlib)
# and bzip2; no LZMA and no encryption library.
zlib_lib=/usr/$mingw/lib/libz.a
libzip_version=$(source_version libzip libzip-dev)
libzip_stamp="libzip $libzip_version; $tool_id; $bzip2_stamp; zlib bz2 nocrypto static 1"
if ! is_built libzip "$libzip_stamp"; then
  log "building libzip $libzip_version"
  src=$(fetch_source libzip "$libzip_version")
  cross_cmake "$src" "$deps/build-libzip" \
    -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY="$zlib_lib" -DZLIB_INCLUDE_DIR=/usr/$mingw/include \
    -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include"
  echo "$libzip_stamp" >"$deps/libzip.stamp"
fi

# --- The program ------------------------------------------------------------

log "building brivvane.exe"
cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} -DBUILD_TESTING=OFF \
  -DBRV_WINDOWS_DEPS="$prefix" -DBRV_WINDOWS_ZLIB="$zlib_lib" \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$out" -j "$jobs" --target brivvane

# Only Windows system DLLs may be imported: the MinGW run-time is linked in.
dlls=$("$mingw-objdump" -p "$out/brivvane.exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
if grep -Eiv '^(kernel32|kernelbase|advapi32|bcrypt|ucrtbase|msvcrt|user32|shell32|ntdll|ws2_32|api-ms-win-.*)\.dll$' <<<"$dlls"; then
  echo "build-windows: brivvane.exe imports DLLs beyond the Windows system ones (above)" >&2
  exit 1
fi
log "built $out/brivvane.exe (imports: $(tr '\n' ' ' <<<"$dlls"))"
