#!/usr/bin/env bash
# Cross-builds build-windows/brivvane.exe (scripts/build-windows.sh), then runs
# the end-to-end suite against it under Wine: tests/e2e and the Windows-only
# tests/windows, with the stub RAR tools built by the same toolchain. The
# Linux build ($BUILD_DIR, default ./build) is built too: the suite compares
# archives and listings of both.
#
# Wine runs in a fresh prefix made here and removed at the end, with its
# wineserver kept running for the suite and stopped afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_WINDOWS_DIR:-$root/build-windows}
linux_build=${BUILD_DIR:-$root/build}

CMAKE_ARGS="-DBRV_WERROR=ON ${CMAKE_ARGS:-}" bash "$root/scripts/build-windows.sh"

# The .exe is reproducible: no link time in its PE header (the 32-bit field
# 8 bytes into the header whose offset the DOS header holds at 0x3c), no
# debug sections, and linking the same objects once more gives the same
# bytes (one link, not a second build).
exe=$out/brivvane.exe
pe_offset=$(od -An -tu4 -j 60 -N 4 "$exe" | tr -d ' ')
link_time=$(od -An -tu4 -j $((pe_offset + 8)) -N 4 "$exe" | tr -d ' ')
if [[ $link_time != 0 ]]; then
  echo "test-windows: brivvane.exe carries a link time ($link_time) in its header" >&2
  exit 1
fi
if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then
  echo "test-windows: brivvane.exe carries debug sections" >&2
  exit 1
fi
mv "$exe" "$exe.first"
cmake --build "$out" --target brivvane >/dev/null
if ! cmp -s "$exe.first" "$exe"; then
  echo "test-windows: linking brivvane.exe again gave other bytes:" >&2
  cmp "$exe.first" "$exe" >&2 || true
  exit 1
fi
rm "$exe.first"
echo "test-windows: brivvane.exe is reproducible ($(stat -c %s "$exe") bytes, no link time, no debug sections)"

if ! dpkg-query -W -f='${db:Status-Status}' wine64 2>/dev/null | grep -qx installed; then
  echo "test-windows: installing wine64"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq -o DPkg::Lock::Timeout=600
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 wine64
fi
# The wine64 package keeps its loader in Wine's library folder, off PATH.
loader=$(dpkg -L wine64 | awk '/\/wine64$/ && !found { print; found = 1 }')
wineserver=$(dirname "$loader")/wineserver

# The Linux program and the tools the tests use (zstd, b3sum, zip, ...).
bash "$root/scripts/setup.sh"
BUILD_DIR=$linux_build bash "$root/scripts/build.sh"

# The stand-in RAR tools, under both names of the program search.
stubs=$out/stubs
mkdir -p "$stubs"
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -Wall -Wextra -Werror -municode -static \
  "$root/tests/windows/stub_rar.cpp" -o "$stubs/unrar.exe"
cp "$stubs/unrar.exe" "$stubs/rar.exe"
# The console tool of tests/windows/test_console.py (Ctrl+C, code page).
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -Wall -Wextra -Werror -municode -static \
  "$root/tests/windows/console_ctrl.cpp" -o "$stubs/console_ctrl.exe"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/brivvane-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
echo "test-windows: making the Wine prefix $WINEPREFIX"
# The server first, so that Wine's service processes, started by wineboot,
# stay for the whole suite instead of being started by (and holding the
# standard handles of) a test's program.
"$wineserver" -p
"$loader" wineboot --init >/dev/null 2>&1 || true

# Tests that start the program themselves (through a shell, with limits or
# closed streams, some with an environment of their own) start this script,
# which runs the .exe through the loader in this prefix.
wrapper=$out/brivvane-wine
{
  echo '#!/bin/sh'
  echo "export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='"
  echo "exec '$loader' '$out/brivvane.exe' \"\$@\""
} >"$wrapper"
chmod +x "$wrapper"

testdata=${BRIVVANE_TESTDATA:-$root/../shared/testdata}
BRIVVANE="$wrapper" BRIVVANE_EXE="$out/brivvane.exe" BRIVVANE_WINE="$loader" BRIVVANE_STUB_BIN="$stubs" \
  BRIVVANE_LINUX="$linux_build/brivvane" BRIVVANE_TESTDATA="$testdata" \
  python3 -B "$root/tests/windows/run_suite.py" -j "$(nproc)"
