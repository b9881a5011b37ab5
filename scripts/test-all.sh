#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh"
build=${LABSUITE_BUILD:-$here/build}
# Widget tests draw off screen; nothing needs a display.
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
# The suite once more under the sanitizers, then each parser's fuzz target
# for a bounded time.
"$here/scripts/test-sanitizers.sh"
"$here/scripts/fuzz.sh"
