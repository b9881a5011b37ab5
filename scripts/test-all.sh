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
# The whole suite twice: under the C locale and on a German desktop, as
# the lab's workstations run it. Tests that need one locale set it
# themselves.
echo "== all tests, LANG=C"
LANG=C LC_ALL=C ctest --output-on-failure -j"$(nproc)" --timeout 300
echo "== all tests, LANG=de_DE.UTF-8"
LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 \
  ctest --output-on-failure -j"$(nproc)" --timeout 300
# The suite once more under the sanitizers, then each parser's fuzz target
# for a bounded time.
"$here/scripts/test-sanitizers.sh"
"$here/scripts/fuzz.sh"
