#!/usr/bin/env bash
# The end-to-end tests on a busy two-core machine: the tests and two busy
# loops pinned to the same two cores, so the programs, labsim and the test
# share them with work that never yields. The tests must pass all the
# same; their real-time checks allow for a scheduler that answers late.
#
#   scripts/busy-e2e.sh [--build DIR] [--cores 0,1] [--runs N]
#
# Runs `ctest -L e2e` N times (default 1) and prints each outcome; exits
# 1 when any run failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
cores=0,1
runs=1
while [ $# -gt 0 ]; do
  case $1 in
  --build) build=$2; shift 2 ;;
  --cores) cores=$2; shift 2 ;;
  --runs) runs=$2; shift 2 ;;
  *) echo "usage: $0 [--build DIR] [--cores 0,1] [--runs N]" >&2; exit 2 ;;
  esac
done

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_busy EXIT
for _ in 1 2; do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy+=($!)
done

failed=0
for run in $(seq 1 "$runs"); do
  start=$(date +%s)
  rc=0
  QT_QPA_PLATFORM=offscreen taskset -c "$cores" \
    ctest --test-dir "$build" -L e2e -j2 --output-on-failure --timeout 300 \
    >"$build/busy-e2e-$run.log" 2>&1 || rc=$?
  took=$(($(date +%s) - start))
  if [ "$rc" = 0 ]; then
    echo "run $run: passed in $took s"
  else
    failed=1
    echo "run $run: FAILED in $took s (see $build/busy-e2e-$run.log)"
    grep -E '^\s*[0-9]+ - |Failed|\*\*\*' "$build/busy-e2e-$run.log" | tail -20 || true
  fi
done
exit "$failed"
