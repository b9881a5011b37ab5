#!/usr/bin/env bash
# The station's scanner poll (100 ms) and log (500 ms) ticks while the
# operator works its dialogs, under a virtual X server of its own:
#
#   bench/station-ticks.sh [--build DIR] [--in-process-viewer] [--keep]
#
# build/bench/station_tick_bench runs the station window on labsim (the
# real serial layer, labsim -v logging every request with its time),
# records, opens a 24-hour log (172,800 lines, written first) in the
# viewer, then the log folder dialog twice and the port dialog. It prints
# the worst lateness of the ticks in each phase and how many temperatures
# showed under another label; the goal is at most 20 ms and none.
# --in-process-viewer opens the log in a viewer inside the station's
# process instead, as the station once did, to compare. A screenshot of the
# screen while the viewer shows the log is kept in the run's folder, with
# labsim's log; --keep leaves the folder (its name is printed). Exit code
# 0 when the goal is met. Not part of the test run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_BUILD:-$here/build}
extra=()
keep=no
while [ $# -gt 0 ]; do
  case $1 in
  --build) build=$(cd "$2" && pwd); shift 2 ;;
  --in-process-viewer) extra+=(--in-process-viewer); shift ;;
  --keep) keep=yes; shift ;;
  -h | --help) sed -n '2,18s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "station-ticks.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  esac
done
for f in bench/station_tick_bench tools/labsim/labsim logview/logview; do
  [ -x "$build/$f" ] || { echo "station-ticks.sh: $build/$f is missing; build first" >&2; exit 1; }
done
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "station-ticks.sh: needs $tool (scripts/deps.sh test)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/station-ticks.XXXXXX")
mkdir -p "$work/home/.config" "$work/xdg-runtime" "$work/run"
chmod 700 "$work/xdg-runtime"
xvfb_pid= bench_pid=
cleanup() {
  for p in $bench_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  [ -z "$xvfb_pid" ] || wait "$xvfb_pid" 2>/dev/null || true
  [ "$keep" = yes ] || rm -rf "$work"
}
trap cleanup EXIT

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do read -r -t 0.1 display <&"$dfd" && break || true; done
[ -n "$display" ] || { echo "station-ticks.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
unset QT_QPA_PLATFORM QT_LOGGING_RULES
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/xdg-runtime

"$build/bench/station_tick_bench" "$build/tools/labsim/labsim" "$build/logview/logview" \
  "$work/run" "${extra[@]}" &
bench_pid=$!
# The viewer shows the day log from about 17 s on.
(sleep 24 && import -window root "$work/viewer.png" 2>/dev/null) &
shot_pid=$!
code=0
wait "$bench_pid" || code=$?
bench_pid=
wait "$shot_pid" || true
echo "station-ticks.sh: screenshot $work/viewer.png, labsim's log $work/run/labsim-v.log" >&2
exit "$code"
