#!/usr/bin/env bash
# Builds the libFuzzer targets of the parsers (clang, with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time from its
# seed corpus in fuzz/corpus/. A crash or a failed property fails the run
# and leaves the input in the build folder (LABSUITE_FUZZ_BUILD, default
# build-fuzz/). FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_FUZZ_BUILD:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DLABSUITE_FUZZ=ON -DLABSUITE_TESTS=OFF -DLABSUITE_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export LSAN_OPTIONS=suppressions=$here/scripts/sanitizers.supp:print_suppressions=0
failed=()
for corpus in "$here"/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  # New inputs go to a scratch folder; the corpus in the repository stays
  # the small set of real lines.
  work="$build/corpus-work/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work" "$corpus" \
    >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs under $build/artifacts/)" >&2
  exit 1
fi
