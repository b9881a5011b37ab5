#!/usr/bin/env bash
# Configures and builds everything into build/ (or $LABSUITE_BUILD);
# with target names (scripts/build.sh labsim kalvostation) only those.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_BUILD:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Programs started during the build (test listing) need no display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
