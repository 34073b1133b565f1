#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on a small sample:
# create an archive, list it, extract it and compare the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sample/docs" "$work/sample/bin"
cp "$root/README.md" "$work/sample/docs/"
cp -r "$root/src" "$work/sample/src"
cp "$build/brivvane" "$work/sample/bin/brivvane"
: > "$work/sample/docs/empty.txt"

cd "$work"
"$build/brivvane" create sample.brv sample --creator "brivvane demo"
"$build/brivvane" list sample.brv | head -n 20
"$build/brivvane" extract sample.brv -o restored
diff -r sample restored/sample && echo "demo: the extracted tree matches the original"
