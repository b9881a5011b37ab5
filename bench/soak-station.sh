#!/usr/bin/env bash
# A long run of the station on labsim with every cable in and a record
# logging, under a virtual X server of its own:
#
#   bench/soak-station.sh [--build DIR] [--seed N] [--result FILE] DURATION
#
# DURATION is in seconds, or with a unit: 90s, 30m, 2h. The station and
# labsim are copied from the build first, so a rebuild during the run does
# not touch them. The record ("Datei" -> "Öffnen", sample id "soak", "OK")
# is opened by typing into the window with xdotool. At the end the station
# is ended by SIGTERM (it closes its log) and the script prints, and writes
# to FILE when given: how many "Verbindung verloren" lines and how many
# other port warnings the program log holds, how many lines the record's
# log got, and the station's exit code. Exit code 0 when there was no loss
# and the record logged; 1 otherwise. The run's files stay in the folder
# it names. Not part of the test run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

build=${LABSUITE_BUILD:-$here/build}
seed=7
result=
duration=
while [ $# -gt 0 ]; do
  case $1 in
  --build) build=$(cd "$2" && pwd); shift 2 ;;
  --seed) seed=$2; shift 2 ;;
  --result) result=$2; shift 2 ;;
  -h | --help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
  -*) echo "soak-station.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  *) duration=$1; shift ;;
  esac
done
case $duration in
*h) seconds=$((${duration%h} * 3600)) ;;
*m) seconds=$((${duration%m} * 60)) ;;
*s) seconds=${duration%s} ;;
'' | *[!0-9]*) echo "soak-station.sh: needs a duration (e.g. 2h, 30m, 600)" >&2; exit 2 ;;
*) seconds=$duration ;;
esac
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "soak-station.sh: needs $tool (scripts/deps.sh test)" >&2; exit 1; }
done
for f in kalvostation/kalvostation tools/labsim/labsim; do
  [ -x "$build/$f" ] || { echo "soak-station.sh: $build/$f is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/soak-station.XXXXXX")
mkdir -p "$work/bin" "$work/home/.config" "$work/xdg-runtime" "$work/run"
chmod 700 "$work/xdg-runtime"
cp "$build/kalvostation/kalvostation" "$build/tools/labsim/labsim" "$work/bin/"
echo "soak-station.sh: $seconds s, files in $work" >&2

xvfb_pid= labsim_pid= station_pid=
stop() { # pid: SIGTERM, then SIGKILL after 15 s
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 0
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 150); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}
cleanup() {
  stop "$station_pid"
  stop "$labsim_pid"
  stop "$xvfb_pid"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do read -r -t 0.1 display <&"$dfd" && break || true; done
[ -n "$display" ] || { echo "soak-station.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display
unset QT_QPA_PLATFORM QT_LOGGING_RULES
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/xdg-runtime

"$work/bin/labsim" --seed "$seed" --no-console >"$work/map" 2>"$work/labsim.log" </dev/null &
labsim_pid=$!
for _ in $(seq 100); do [ "$(grep -c '^COM' "$work/map" 2>/dev/null)" -ge 5 ] && break; sleep 0.05; done
[ "$(grep -c '^COM' "$work/map")" -ge 5 ] || { echo "soak-station.sh: labsim gave no ports" >&2; cat "$work/labsim.log" >&2; exit 1; }

(cd "$work/run" && while read -r line; do export "${line?}"; done < <(grep '^COM' ../map) &&
  exec "$work/bin/kalvostation") >"$work/station.out" 2>"$work/program.log" </dev/null &
station_pid=$!

# The record: "Datei" -> "Öffnen", the sample id after the analyst's field,
# back to "OK". Tried again while no log appears.
log=$work/run/soak.csv
window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Isobuten' | head -n1) ||
  { echo "soak-station.sh: the station's window did not appear" >&2; cat "$work/program.log" >&2; exit 1; }
for attempt in 1 2 3; do
  sleep 2
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --delay 100 alt+d Return
  sleep 1
  xdotool key --delay 100 Tab && xdotool type --delay 50 soak &&
    xdotool key --delay 100 shift+Tab shift+Tab space
  for _ in $(seq 50); do [ -f "$log" ] && break; sleep 0.1; done
  [ -f "$log" ] && break
  xdotool key Escape || true
done
[ -f "$log" ] || { echo "soak-station.sh: the record did not open" >&2; cat "$work/program.log" >&2; exit 1; }
start_lines=$(wc -l <"$log")
echo "soak-station.sh: recording into $log; running until $(date -u -d "+$seconds sec" +%H:%M:%S) UTC" >&2

started=$(date +%s)
while [ $(($(date +%s) - started)) -lt "$seconds" ]; do
  kill -0 "$station_pid" 2>/dev/null || break
  sleep 5
done
ran=$(($(date +%s) - started))
alive=yes
kill -0 "$station_pid" 2>/dev/null || alive=no

stop "$station_pid"
code=0
wait "$station_pid" || code=$?
station_pid=
stop "$labsim_pid"
labsim_pid=

lost=$(grep -c 'Verbindung verloren' "$work/program.log" || true)
warnings=$(grep -c 'labsuite.serial' "$work/program.log" || true)
lines=$(wc -l <"$log")
pulls=$(grep -c -i 'cable=out\|pull' "$work/labsim.log" || true)
summary=$(
  cat <<EOF
soak-station.sh: $(date -u +%FT%TZ), seed $seed, $ran s of $seconds s recorded (station still running at the end: $alive)
"Verbindung verloren" in the program log: $lost
labsuite.serial lines in the program log (all port warnings): $warnings
record log $log: $lines lines ($((lines - start_lines)) since the record opened)
labsim lines about pulled cables: $pulls
station exit code: $code
program log: $work/program.log
EOF
)
if [ "$lost" -gt 0 ]; then
  summary+=$'\n'"first losses:"$'\n'$(grep 'Verbindung verloren' "$work/program.log" | head -n 10)
fi
echo "$summary"
[ -z "$result" ] || echo "$summary" >"$result"
[ "$lost" -eq 0 ] && [ "$alive" = yes ] && [ "$lines" -gt "$start_lines" ]
