#!/usr/bin/env bash
# Installs every Debian package that building, testing and the benchmark need.
# Idempotent and quick when everything is present: apt is only asked when a
# package is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libzstd-dev libzip-dev zlib1g-dev libicu-dev libcli11-dev libfmt-dev nlohmann-json3-dev
  googletest libgtest-dev librust-blake3-dev
  b3sum zstd zip unzip 7zip unrar-free python3
  time unicode-data clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
