#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# whole suite under LANG=C and under LANG=de_DE.UTF-8, once more as a
# normal user (when started as root), under the sanitizers, and each
# parser's fuzz target. Every stage runs even when one before failed;
# the end lists each stage with its outcome and time, and the exit code
# is 1 when any failed.
#
# LABSUITE_TEST_USER names the normal user (default labtest; created
# when missing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_BUILD:-$here/build}
test_user=${LABSUITE_TEST_USER:-labtest}
jobs=$(nproc)

summary=()
failed=0
# stage NAME COMMAND...: runs it, notes its outcome and time.
stage() {
  local name=$1 start rc=0
  shift
  echo "== $name"
  start=$(date +%s)
  "$@" || rc=$?
  local took=$(($(date +%s) - start))
  local outcome=passed
  case $rc in
  0) ;;
  77) outcome=skipped ;;
  *)
    outcome="FAILED (exit $rc)"
    failed=1
    ;;
  esac
  summary+=("$(printf '%-32s %-18s %5d s' "$name" "$outcome" "$took")")
  return 0
}
report() {
  echo "== summary"
  printf '%s\n' "${summary[@]}"
  [ "$failed" = 0 ] && echo "all stages passed" || echo "some stages FAILED"
}

# Widget tests draw off screen; nothing needs a display.
export QT_QPA_PLATFORM=offscreen

# The simulated plant day takes a core for some minutes and depends on
# neither the locale nor the user: it runs in the first pass only.
once_only='^PlantDay\.TwentyFour'
# ctest's --timeout also overrides the TIMEOUT of tests listed when ctest
# runs (gtest_discover_tests in PRE_TEST mode), so the pass with the plant
# day, which takes five minutes of a core and more on a busy machine, gets
# a longer limit; the other passes keep 300 s.
suite() { # LOCALE TIMEOUT [CTEST ARGS]: the whole suite under that locale
  local locale=$1 limit=$2
  shift 2
  LANG=$locale LC_ALL=$locale ctest --test-dir "$build" --output-on-failure \
    -j"$jobs" --timeout "$limit" "$@"
}

# A program that the passes above ended with SIGKILL leaves its serial
# lock file (/run/lock/LCK..pts_N) behind. Qt removes such a stale lock
# itself, but only its owner may in that sticky folder, so root's would
# make a pseudo-terminal of the same number read as "busy" for the
# normal user. Only locks of pseudo-terminals whose process has ended go.
drop_stale_pty_locks() {
  local lock pid
  for lock in /run/lock/LCK..pts_* /var/lock/LCK..pts_*; do
    [ -f "$lock" ] || continue
    pid=$(head -n 1 "$lock" 2>/dev/null | tr -dc 0-9)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && continue
    rm -f "$lock"
  done
}

# The whole suite as a normal user, in a login's environment: PATH without
# the sbin folders, a home and a runtime folder of its own. The tests that
# need root (named ...AsRoot) ran in the root passes above; this pass
# leaves them out by name and lists them, so that none of them reports a
# skip here (under CI=true one that ran would fail: it cannot check). The build
# folder is lent to that user for the run (ctest and the tests write
# there) and given back afterwards; folders above the tree that the user
# could not pass get an ACL entry for it, removed again afterwards.
# The normal user, and a way through the folders above the tree for it
# (an ACL entry where it could not pass; taken back at the end). Made
# before the first pass: the root passes start a station as this user
# too (two users' stations on one PC).
granted=()
lend_tree() {
  [ "$(id -u)" -eq 0 ] || return 0
  if ! id -u "$test_user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$test_user" || return 1
  fi
  local d rc=0
  for d in "$here" "$build"; do
    while [ "$d" != / ]; do
      d=$(dirname "$d")
      if ! runuser -u "$test_user" -- test -x "$d"; then
        setfacl -m "u:$test_user:x" "$d" || rc=1
        granted+=("$d")
      fi
    done
  done
  if ! runuser -u "$test_user" -- test -r "$here/CMakeLists.txt" -a -x "$here/tests"; then
    echo "$test_user cannot read the tree $here (cloned with a strict umask?)" >&2
    rc=1
  fi
  return "$rc"
}
take_tree_back() {
  local d
  for d in "${granted[@]}"; do
    setfacl -x "u:$test_user" "$d" || true
  done
}
trap take_tree_back EXIT
export LABSUITE_TEST_USER="$test_user"

as_normal_user() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "running as $(id -un) already: the passes above were a normal user's"
    return 77
  fi
  local home rc=0 owner runtime
  lend_tree || rc=1
  home=$(getent passwd "$test_user" | cut -d: -f6)
  drop_stale_pty_locks
  owner=$(stat -c %u:%g "$build")
  runtime=$(mktemp -d)
  if [ "$rc" = 0 ]; then
    chown -R "$test_user:" "$build" "$runtime" && chmod 700 "$runtime" || rc=1
  fi
  echo "left to the root passes above (they need root):"
  ctest --test-dir "$build" -N -R AsRoot | sed -n 's/^ *Test *#[0-9]*: /  /p'
  if [ "$rc" = 0 ]; then
    runuser -u "$test_user" -- env -i \
      PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$test_user" \
      LOGNAME="$test_user" SHELL=/bin/bash XDG_RUNTIME_DIR="$runtime" \
      LANG=C LC_ALL=C QT_QPA_PLATFORM=offscreen ${CI:+CI="$CI"} \
      ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 \
      -E "AsRoot|$once_only" || rc=$?
  fi
  chown -R "$owner" "$build" || rc=1
  rm -rf "$runtime"
  return "$rc"
}

# Without the packages or a build nothing else can run.
stage deps "$here/scripts/deps.sh" test
stage build "$here/scripts/build.sh"
if [ "$failed" != 0 ]; then
  report
  exit 1
fi
stage "normal user $test_user" lend_tree
# Tests that need one locale set it themselves.
stage "all tests, LANG=C" suite C 1200
stage "all tests, LANG=de_DE.UTF-8" suite de_DE.UTF-8 300 -E "$once_only"
stage "all tests, normal user" as_normal_user
# The suite once more under the sanitizers, then each parser's fuzz target
# for a bounded time.
stage "sanitizers" "$here/scripts/test-sanitizers.sh"
stage "fuzz" "$here/scripts/fuzz.sh"
report
exit "$failed"
