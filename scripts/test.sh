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
#   4. the same build with ThreadSanitizer (-DBRV_TSAN=ON, build type Tsan)
#      in a folder of its own, and the suite but for the tests that spend
#      their time outside the program's threads (TSAN_SKIPPED below);
#   5. the Windows cross build and its end-to-end suite under Wine
#      (scripts/test-windows.sh).
# SKIP_SANITIZE=1 leaves out steps 3 and 4, SKIP_TSAN=1 step 4 alone and
# SKIP_WINDOWS=1 step 5, for quick runs; CI runs everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
sanitize_build=${SANITIZE_BUILD_DIR:-$root/build-sanitize}
tsan_build=${TSAN_BUILD_DIR:-$root/build-tsan}
# Left out under ThreadSanitizer, as they run on one thread for most of
# their time: every code point against ICU, the 64 MiB metadata limits, the
# zstd library's own workers (not instrumented) at many counts, and the
# deep folder trees of the collection tests.
TSAN_SKIPPED='^(LowercaseIcu\.|OpenArchive\..*MetadataLimit|Metadata\.OutputLimitIsExact|CreateArchive\.MetadataLimitIsOnTheEncoding|CompressEngine\..*DependOnWorkerCount|e2e\.test_create_collection$)'

bash "$root/scripts/setup.sh"
bash "$root/scripts/check-format.sh"

CMAKE_ARGS="-DBRV_WERROR=ON ${CMAKE_ARGS:-}" BUILD_DIR=$build bash "$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

if [[ ${SKIP_SANITIZE:-0} != 1 ]]; then
  BUILD_TYPE=Sanitize CMAKE_ARGS="-DBRV_WERROR=ON -DBRV_SANITIZE=ON -DBRV_FUZZ=ON ${CMAKE_ARGS:-}" \
    BUILD_DIR=$sanitize_build bash "$root/scripts/build.sh"
  ctest --test-dir "$sanitize_build" --output-on-failure -j "$(nproc)"
fi

if [[ ${SKIP_SANITIZE:-0} != 1 && ${SKIP_TSAN:-0} != 1 ]]; then
  BUILD_TYPE=Tsan CMAKE_ARGS="-DBRV_WERROR=ON -DBRV_TSAN=ON ${CMAKE_ARGS:-}" \
    BUILD_DIR=$tsan_build bash "$root/scripts/build.sh"
  # Without address randomisation: the sanitizer's fixed memory layout
  # cannot take the wider randomisation of some kernels.
  no_aslr=()
  if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
    no_aslr=(setarch "$(uname -m)" --addr-no-randomize)
  fi
  "${no_aslr[@]}" ctest --test-dir "$tsan_build" --output-on-failure -j "$(nproc)" -E "$TSAN_SKIPPED"
fi

if [[ ${SKIP_WINDOWS:-0} != 1 ]]; then
  BUILD_DIR=$build bash "$root/scripts/test-windows.sh"
fi
