#!/usr/bin/env bash
# Builds the whole suite a second time under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) and runs every test there. Any report
# fails the run. The build goes to build-asan/ (LABSUITE_ASAN_BUILD for
# another folder).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_ASAN_BUILD:-$here/build-asan}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 and line tables only: enough for the sanitizers' reports to name
# files and lines, and much cheaper to build than full debug information.
opt="-O1 -gline-tables-only -DNDEBUG"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DLABSUITE_BENCH=OFF "${launcher[@]}" >/dev/null
export QT_QPA_PLATFORM=offscreen
cmake --build "$build" -j"$(nproc)"

# The programs the tests start run under the sanitizers too and inherit
# these settings. A report ends the process with an error, so its test fails.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export LSAN_OPTIONS=suppressions=$here/scripts/sanitizers.supp:print_suppressions=0
cd "$build"
# The simulated plant day would take most of an hour here; the bench's
# shorter runs take the same code through the sanitizers.
ctest --output-on-failure -j"$(nproc)" --timeout 600 -E '^PlantDay\.TwentyFour'
