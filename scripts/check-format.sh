#!/usr/bin/env bash
# Fails when a C++ file under src/, tests/ or fuzz/ is not formatted as
# clang-format 14 formats it with the repository's .clang-format, naming each
# place that differs; `clang-format-14 -i <file>` fixes it. Also refuses a
# quoted include that climbs out of its folder ("../x.hpp"), the one way round
# the per-folder include roots of cmake/Layers.cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format-14}

mapfile -t files < <(find src tests fuzz -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)

status=0
if ! "$clang_format" --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above differ from $clang_format's formatting" >&2
  status=1
fi
if grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' "${files[@]}" >&2; then
  echo "check-format: include other folders' headers as <folder/x.hpp>" >&2
  status=1
fi
exit $status
