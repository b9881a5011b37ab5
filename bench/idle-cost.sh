#!/usr/bin/env bash
# Idle cost of the station and the chart control, in CPU seconds of the
# steady state (start-up left out), under a virtual X server:
#
#   live     kalvostation with its five links on labsim
#   missing  kalvostation with every port missing (charts and timers only)
#   bare     bench/idle_reference: the bare chart technique
#   host     graphhost with its eight traces
#
#   bench/idle-cost.sh [--build DIR]... [--rounds N] [--seconds S]
#                      [--warmup S] [--cores LIST]
#
# Every round starts all programs side by side, pinned with taskset to the
# cores in LIST (default 1,2,3), waits the warm-up, then takes the CPU time
# (utime + stime from /proc/<pid>/stat) and the wake-ups (context switches
# of all threads) over S seconds. A second --build (e.g. an older build)
# runs its programs in the same rounds, so the figures compare directly.
# Prints each round, the medians and the goals. Not part of the test run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

builds=()
rounds=3
seconds=15
warmup=6
cores=1,2,3
while [ $# -gt 0 ]; do
  case $1 in
  --build) builds+=("$(cd "$2" && pwd)"); shift 2 ;;
  --rounds) rounds=$2; shift 2 ;;
  --seconds) seconds=$2; shift 2 ;;
  --warmup) warmup=$2; shift 2 ;;
  --cores) cores=$2; shift 2 ;;
  -h | --help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "idle-cost.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("${LABSUITE_BUILD:-$here/build}")

reference=
for b in "${builds[@]}"; do
  for f in kalvostation/kalvostation tools/labsim/labsim graph/graphhost graph/libKurvolin.so; do
    [ -e "$b/$f" ] || { echo "idle-cost.sh: $b/$f is missing; build first" >&2; exit 1; }
  done
  [ -n "$reference" ] || { [ -x "$b/bench/idle_reference" ] && reference=$b/bench/idle_reference; }
done
[ -n "$reference" ] || { echo "idle-cost.sh: no bench/idle_reference in the builds" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "idle-cost.sh: needs Xvfb (apt-get install xvfb)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One virtual X server for the whole run.
exec {dfd}<> <(:)
taskset -c "$cores" Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=
for _ in $(seq 100); do
  read -r -t 0.1 display <&"$dfd" && break || true
done
[ -n "$display" ] || { echo "idle-cost.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

hz=$(getconf CLK_TCK)
cputicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

# Starts one program of a round; its pid goes to the named variable.
start_missing() { # build dir
  (cd "$2" && for n in 1 3 4 7 8; do export COM$n=/nonexistent/COM$n; done &&
    exec taskset -c "$cores" "$1/kalvostation/kalvostation") >"$2/out.log" 2>&1 &
  pids+=($!)
  last=$!
}
start_live() { # build dir
  taskset -c "$cores" "$1/tools/labsim/labsim" --seed 7 >"$2/map" 2>"$2/labsim.log" &
  pids+=($!)
  for _ in $(seq 100); do [ "$(grep -c '^COM' "$2/map" 2>/dev/null)" -ge 5 ] && break; sleep 0.05; done
  (cd "$2" && while read -r line; do export "$line"; done < <(grep '^COM' map) &&
    exec taskset -c "$cores" "$1/kalvostation/kalvostation") >"$2/out.log" 2>&1 &
  pids+=($!)
  last=$!
}
start_host() { # build dir
  mkdir -p "$2/data" "$2/ini"
  printf '[graphhost]\r\n' >"$2/ini/Graph.ini"
  XDG_DATA_HOME=$2/data "$1/graph/graphhost" --register "$1/graph/libKurvolin.so" >/dev/null
  XDG_DATA_HOME=$2/data KURVOLIN_SETTINGS_DIR=$2/ini taskset -c "$cores" "$1/graph/graphhost" >"$2/out.log" 2>&1 &
  pids+=($!)
  last=$!
}
start_bare() {
  taskset -c "$cores" "$reference" >"$1/out.log" 2>&1 &
  pids+=($!)
  last=$!
}

# A program that is gone before its figures are taken spoils the round.
ended_early() { # name pid round
  [ -d "/proc/$2" ] && return 0
  echo "idle-cost.sh: $1 ended early (round $3); its output:" >&2
  cat "$work/r$3/"*/out.log >&2 2>/dev/null || true
  exit 1
}

# name -> figures of all rounds (CPU-s per S seconds, wake-ups per second)
declare -A cpu wake
names=()
for ((r = 1; r <= rounds; r++)); do
  declare -A pid=()
  run=()
  for i in "${!builds[@]}"; do
    b=${builds[$i]}
    tag=$([ "$i" -eq 0 ] && echo "" || echo "@$((i + 1))")
    for kind in live missing host; do
      d=$work/r$r/$kind$i && mkdir -p "$d"
      "start_$kind" "$b" "$d"
      pid[$kind$tag]=$last
      run+=("$kind$tag")
    done
  done
  d=$work/r$r/bare && mkdir -p "$d"
  start_bare "$d"
  pid[bare]=$last
  run+=(bare)
  [ $r -eq 1 ] && names=("${run[@]}")

  sleep "$warmup"
  declare -A t0=() s0=()
  for n in "${run[@]}"; do
    p=${pid[$n]}
    ended_early "$n" "$p" "$r"
    t0[$n]=$(cputicks "$p")
    s0[$n]=$(switches "$p")
  done
  sleep "$seconds"
  line="round $r:"
  for n in "${run[@]}"; do
    p=${pid[$n]}
    ended_early "$n" "$p" "$r"
    c=$(awk -v a="${t0[$n]}" -v b="$(cputicks "$p")" -v hz="$hz" 'BEGIN { printf "%.2f", (b - a) / hz }')
    w=$(awk -v a="${s0[$n]}" -v b="$(switches "$p")" -v s="$seconds" 'BEGIN { printf "%.0f", (b - a) / s }')
    cpu[$n]+="$c "
    wake[$n]+="$w "
    line+="  $n $c s ($w/s)"
  done
  echo "$line"
  # Everything of this round but the X server ends before the next one.
  for n in "${run[@]}"; do kill "${pid[$n]}" 2>/dev/null || true; done
  for p in "${pids[@]:1}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]:1}"; do wait "$p" 2>/dev/null || true; done
  pids=("${pids[0]}")
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median over the rounds of a per-round ratio a/b.
ratio() {
  paste -d' ' <(echo "${cpu[$1]}" | tr ' ' '\n' | grep .) <(echo "${cpu[$2]}" | tr ' ' '\n' | grep .) |
    awk '{ printf "%.3f ", ($2 > 0 ? $1 / $2 : 0) }' | median
}
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "within" : "OVER" }'; }

echo
echo "CPU seconds per $seconds s (median of $rounds rounds), wake-ups per second:"
for n in "${names[@]}"; do
  printf '  %-12s %6.2f s  %5.0f/s\n' "$n" "$(echo "${cpu[$n]}" | median)" "$(echo "${wake[$n]}" | median)"
done
echo
for i in "${!builds[@]}"; do
  tag=$([ "$i" -eq 0 ] && echo "" || echo "@$((i + 1))")
  echo "${builds[$i]}:"
  a=$(ratio "live$tag" "missing$tag")
  b=$(ratio "missing$tag" bare)
  h=$(echo "${cpu[host$tag]}" | median)
  hp=$(awk -v c="$h" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * c / s }')
  wl=$(echo "${wake[live$tag]}" | median)
  wm=$(echo "${wake[missing$tag]}" | median)
  printf '  live / missing      %5.2f   goal <= 1.10  %s\n' "$a" "$(verdict "$a" 1.10)"
  printf '  missing / bare      %5.2f   goal <= 1.20  %s\n' "$b" "$(verdict "$b" 1.20)"
  printf '  graphhost           %5.2f %% of a core   goal <= 2 %%  %s\n' "$hp" "$(verdict "$hp" 2)"
  # The station's own timers: temperature scan and chart tick 10/s each,
  # pump and flow meter polls 2/s each, mass flow 0.2/s.
  printf '  wake-ups/s          live %s, missing %s (its timers: 24/s), bare %s; the links add %s/s\n' \
    "$wl" "$wm" "$(echo "${wake[bare]}" | median)" "$(awk -v a="$wl" -v b="$wm" 'BEGIN { print a - b }')"
done
