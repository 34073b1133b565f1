#!/usr/bin/env bash
# Installs what is missing and runs every gate, stopping at the first that
# fails:
#   1. the format check (scripts/check-format.sh);
#   2. the build with warnings as errors, which also enforces the dependency
#      rule between the src/ folders (cmake/Layers.cmake), and the whole test
#      suite;
#   3. the same build and suite with AddressSanitizer and UBSan
#      (-DBRV_SANITIZE=ON, fuzz harness included, unoptimised: build type
#      Sanitize) in a folder of its own;
#   4. the Windows cross build and its end-to-end suite under Wine
#      (scripts/test-windows.sh).
# SKIP_SANITIZE=1 leaves out step 3 and SKIP_WINDOWS=1 step 4, for quick
# runs; CI runs everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
sanitize_build=${SANITIZE_BUILD_DIR:-$root/build-sanitize}

bash "$root/scripts/setup.sh"
bash "$root/scripts/check-format.sh"

CMAKE_ARGS="-DBRV_WERROR=ON ${CMAKE_ARGS:-}" BUILD_DIR=$build bash "$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

if [[ ${SKIP_SANITIZE:-0} != 1 ]]; then
  BUILD_TYPE=Sanitize CMAKE_ARGS="-DBRV_WERROR=ON -DBRV_SANITIZE=ON -DBRV_FUZZ=ON ${CMAKE_ARGS:-}" \
    BUILD_DIR=$sanitize_build bash "$root/scripts/build.sh"
  ctest --test-dir "$sanitize_build" --output-on-failure -j "$(nproc)"
fi

if [[ ${SKIP_WINDOWS:-0} != 1 ]]; then
  BUILD_DIR=$build bash "$root/scripts/test-windows.sh"
fi
