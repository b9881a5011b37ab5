#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, test and run,
# asking apt-get only when one of them is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-tools-dev qt6-tools-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  # the sanitizer build and the fuzz targets (scripts/test-sanitizers.sh,
  # scripts/fuzz.sh): clang with its sanitizer and libFuzzer runtimes
  clang
  libclang-rt-14-dev
  # llvm-symbolizer, so sanitizer reports name files and lines
  llvm-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
