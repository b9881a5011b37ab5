#!/usr/bin/env bash
# Configures and builds everything into build/ (or $LABSUITE_BUILD);
# with target names (scripts/build.sh labsim kalvostation) only those.
#
#   scripts/build.sh [--no-tests] [TARGET...]
#
# Without --no-tests the tests and benchmarks are configured too (they
# need the packages of `scripts/deps.sh test`). With it, a new build
# folder is configured without them, so the packages of `scripts/deps.sh
# run` suffice; a folder configured before keeps its choice.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_BUILD:-$here/build}
config=(-DLABSUITE_TESTS=ON -DLABSUITE_BENCH=ON)
if [ "${1:-}" = --no-tests ]; then
  shift
  config=()
  [ -e "$build/CMakeCache.txt" ] || config=(-DLABSUITE_TESTS=OFF -DLABSUITE_BENCH=OFF)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${config[@]}" >/dev/null
# Programs started during the build (test listing) need no display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
