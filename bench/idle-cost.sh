#!/usr/bin/env bash
# What the station and the chart control cost while they only run, as the
# user pays it: the program's CPU time and its X server's, in CPU seconds
# of the steady state (start-up left out):
#
#   live     kalvostation with its five links on labsim
#   missing  kalvostation with every port missing (charts and timers only)
#   bare     bench/idle_reference: the bare chart technique
#   host     graphhost with its eight traces
#   live+    (with --live-env NAME=VALUE) the live station with that
#            variable in its environment
#
#   bench/idle-cost.sh [--build DIR]... [--rounds N] [--seconds S]
#                      [--warmup S] [--cores PROGRAM,XSERVER]
#                      [--live-env NAME=VALUE]
#
# One program at a time, each on a virtual X server (Xvfb) of its own; the
# program is pinned with taskset to the first of the two cores, its X
# server to the second (default: the machine's last two), so the two never
# wait for each other's core and nothing else of the run shares them.
# labsim, which stands in for the instruments, runs on the other cores and
# is not counted. After the warm-up the CPU time of the program and of
# its X server (the scheduler's count over all their threads) is taken
# over S seconds. The programs take turns within each round, in an order that
# moves on by one every round, so a change of the machine's load falls on
# all of them alike; at least 6 rounds (default 6). A second --build (e.g.
# an older build) runs its programs in the same rounds, so the figures
# compare directly. Prints each round with its ratios against the bare
# technique, the medians and the spread of the ratios, the load of the
# machine, and the ratios against their goals: station live <= 1.0 x bare
# technique, graphhost <= 0.8 x bare technique, both in total. Other
# builds on the machine make the figures noisy: compare ratios of the same
# round rather than figures of different runs. Not part of the test run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

builds=()
rounds=6
liveEnv=
seconds=15
warmup=6
n=$(nproc)
cores=$((n > 2 ? n - 2 : 0)),$((n > 1 ? n - 1 : 0))
while [ $# -gt 0 ]; do
  case $1 in
  --build) builds+=("$(cd "$2" && pwd)"); shift 2 ;;
  --rounds) rounds=$2; shift 2 ;;
  --seconds) seconds=$2; shift 2 ;;
  --warmup) warmup=$2; shift 2 ;;
  --cores) cores=$2; shift 2 ;;
  --live-env) liveEnv=$2; shift 2 ;;
  -h | --help) sed -n '2,36s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "idle-cost.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("${LABSUITE_BUILD:-$here/build}")
[[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 6 ] ||
  { echo "idle-cost.sh: --rounds needs at least 6: fewer cannot tell a change of 10 % from the noise" >&2; exit 2; }
[[ $cores =~ ^[0-9]+,[0-9]+$ ]] ||
  { echo "idle-cost.sh: --cores takes two core numbers, PROGRAM,XSERVER" >&2; exit 2; }
progCore=${cores%,*}
xCore=${cores#*,}
[ "$progCore" != "$xCore" ] && [ "$progCore" -lt "$n" ] && [ "$xCore" -lt "$n" ] ||
  { echo "idle-cost.sh: --cores needs two different cores below $n" >&2; exit 2; }
[ -z "$liveEnv" ] || [[ $liveEnv =~ ^[A-Za-z_][A-Za-z0-9_]*=.*$ ]] ||
  { echo "idle-cost.sh: --live-env takes NAME=VALUE" >&2; exit 2; }

reference=
for b in "${builds[@]}"; do
  for f in kalvostation/kalvostation tools/labsim/labsim graph/graphhost graph/libKurvolin.so; do
    [ -e "$b/$f" ] || { echo "idle-cost.sh: $b/$f is missing; build first" >&2; exit 1; }
  done
  [ -n "$reference" ] || { [ -x "$b/bench/idle_reference" ] && reference=$b/bench/idle_reference; }
done
[ -n "$reference" ] || { echo "idle-cost.sh: no bench/idle_reference in the builds" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "idle-cost.sh: needs Xvfb (apt-get install xvfb)" >&2; exit 1; }
# labsim keeps off the measured cores.
others=$(awk -v n="$n" -v c="$cores" 'BEGIN {
  split(c, a, ","); for (i in a) used[a[i]] = 1
  for (i = 0; i < n; ++i) if (!(i in used)) s = s (s == "" ? "" : ",") i
  print s }')

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# CPU time of all of a process's threads in nanoseconds, from the
# scheduler's own count: the clock ticks of /proc/<pid>/stat come in steps
# of 10 ms, a tenth of what a program spends in a round.
cpunanos() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }

# An X server of its own for the next program; its pid goes to xpid and
# DISPLAY is set.
start_x() { # dir
  local dfd display=
  exec {dfd}<> <(:)
  taskset -c "$xCore" Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp \
    >"$1/xvfb.log" 2>&1 &
  xpid=$!
  pids+=("$xpid")
  for _ in $(seq 100); do
    read -r -t 0.1 display <&"$dfd" && break || true
  done
  exec {dfd}<&-
  [ -n "$display" ] || { echo "idle-cost.sh: Xvfb did not start" >&2; cat "$1/xvfb.log" >&2; exit 1; }
  export DISPLAY=:$display
}

# Starts one program; its pid goes to ppid.
start_missing() { # build dir
  (cd "$2" && for c in 1 3 4 7 8; do export COM$c=/nonexistent/COM$c; done &&
    exec taskset -c "$progCore" "$1/kalvostation/kalvostation") >"$2/out.log" 2>&1 &
  ppid=$!
  pids+=("$ppid")
}
start_live() { # build dir [NAME=VALUE]
  taskset -c "${others:-$cores}" "$1/tools/labsim/labsim" --seed 7 >"$2/map" 2>"$2/labsim.log" &
  pids+=($!)
  for _ in $(seq 100); do [ "$(grep -c '^COM' "$2/map" 2>/dev/null)" -ge 5 ] && break; sleep 0.05; done
  (cd "$2" && while read -r line; do export "$line"; done < <(grep '^COM' map) &&
    if [ -n "${3:-}" ]; then export "$3"; fi &&
    exec taskset -c "$progCore" "$1/kalvostation/kalvostation") >"$2/out.log" 2>&1 &
  ppid=$!
  pids+=("$ppid")
}
start_host() { # build dir
  mkdir -p "$2/data" "$2/ini"
  printf '[graphhost]\r\n' >"$2/ini/Graph.ini"
  XDG_DATA_HOME=$2/data "$1/graph/graphhost" --register "$1/graph/libKurvolin.so" >/dev/null
  XDG_DATA_HOME=$2/data KURVOLIN_SETTINGS_DIR=$2/ini taskset -c "$progCore" "$1/graph/graphhost" \
    >"$2/out.log" 2>&1 &
  ppid=$!
  pids+=("$ppid")
}
start_liveenv() { # build dir
  start_live "$1" "$2" "$liveEnv"
}
start_bare() { # build dir
  taskset -c "$progCore" "$reference" >"$2/out.log" 2>&1 &
  ppid=$!
  pids+=("$ppid")
}

# A program that is gone before its figures are taken spoils the run.
ended_early() { # name pid dir
  [ -d "/proc/$2" ] && return 0
  echo "idle-cost.sh: $1 ended early; its output:" >&2
  cat "$3/out.log" >&2 2>/dev/null || true
  exit 1
}

label() { [ "$1" = liveenv ] && echo "live+" || echo "$1"; }
seconds_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# name -> figures of all rounds (CPU-s per S seconds)
declare -A prog xsrv
names=()
runs=() # "build-index kind" in the order of the first round
for i in "${!builds[@]}"; do
  tag=$([ "$i" -eq 0 ] && echo "" || echo "@$((i + 1))")
  kinds=(live missing host)
  [ -z "$liveEnv" ] || kinds+=(liveenv)
  [ "$i" -eq 0 ] && kinds+=(bare)
  for kind in "${kinds[@]}"; do
    runs+=("$i $kind")
    names+=("$(label "$kind")$tag")
  done
done
loads="$(load)"
for ((r = 1; r <= rounds; r++)); do
  line="round $r:"
  declare -A total=()
  for ((k = 0; k < ${#runs[@]}; k++)); do
    # Each round starts one program further on.
    j=$(((k + r - 1) % ${#runs[@]}))
    read -r i kind <<<"${runs[$j]}"
    b=${builds[$i]}
    name=${names[$j]}
    d=$work/r$r/$name && mkdir -p "$d"
    start_x "$d"
    "start_$kind" "$b" "$d"
    sleep "$warmup"
    ended_early "$name" "$ppid" "$d"
    p0=$(cpunanos "$ppid")
    x0=$(cpunanos "$xpid")
    sleep "$seconds"
    ended_early "$name" "$ppid" "$d"
    p=$(seconds_of "$p0" "$(cpunanos "$ppid")")
    x=$(seconds_of "$x0" "$(cpunanos "$xpid")")
    prog[$name]+="$p "
    xsrv[$name]+="$x "
    total[$name]=$(awk -v a="$p" -v b="$x" 'BEGIN { printf "%.3f", a + b }')
    # All of this program's processes end before the next one starts.
    for q in "${pids[@]}"; do kill "$q" 2>/dev/null || true; done
    for q in "${pids[@]}"; do wait "$q" 2>/dev/null || true; done
    pids=()
  done
  for nm in "${names[@]}"; do
    line+="  $nm $(echo "${prog[$nm]}" | awk '{ print $NF }')+$(echo "${xsrv[$nm]}" | awk '{ print $NF }')"
  done
  echo "$line"
  ratios="         "
  for nm in "${names[@]}"; do
    [ "$nm" = bare ] && continue
    ratios+="  $nm/bare $(awk -v a="${total[$nm]}" -v b="${total[bare]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  done
  echo "$ratios"
  loads+=" / $(load)"
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The per-round totals of a name.
totals() {
  paste -d' ' <(echo "${prog[$1]}" | tr ' ' '\n' | grep .) <(echo "${xsrv[$1]}" | tr ' ' '\n' | grep .) |
    awk '{ printf "%.3f ", $1 + $2 }'
}
# The per-round ratios of the totals a / b.
ratios() {
  paste -d' ' <(totals "$1" | tr ' ' '\n' | grep .) <(totals "$2" | tr ' ' '\n' | grep .) |
    awk '{ printf "%.3f ", ($2 > 0 ? $1 / $2 : 0) }'
}
ratio() { ratios "$1" "$2" | median; }
spread() { ratios "$1" "$2" | tr ' ' '\n' | grep . | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f to %.2f", lo, hi }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "within" : "OVER" }'; }

echo
echo "CPU seconds per $seconds s, median of $rounds rounds (program on core $progCore, X server on core $xCore, one program at a time):"
printf '  %-12s %8s %9s %7s %8s\n' "" program "X server" total "of a core"
for nm in "${names[@]}"; do
  pm=$(echo "${prog[$nm]}" | median)
  xm=$(echo "${xsrv[$nm]}" | median)
  tm=$(totals "$nm" | median)
  printf '  %-12s %8.3f %9.3f %7.3f %7.2f %%\n' "$nm" "$pm" "$xm" "$tm" \
    "$(awk -v t="$tm" -v s="$seconds" 'BEGIN { print 100 * t / s }')"
done
echo "  load average (1, 5, 15 min) at the start and after each round: $loads"
echo
for i in "${!builds[@]}"; do
  tag=$([ "$i" -eq 0 ] && echo "" || echo "@$((i + 1))")
  echo "${builds[$i]}:"
  a=$(ratio "live$tag" bare)
  h=$(ratio "host$tag" bare)
  printf '  station live / bare technique  %5.2f   goal <= 1.0  %s   (rounds %s)\n' "$a" "$(verdict "$a" 1.0)" "$(spread "live$tag" bare)"
  printf '  graphhost / bare technique     %5.2f   goal <= 0.8  %s   (rounds %s)\n' "$h" "$(verdict "$h" 0.8)" "$(spread "host$tag" bare)"
  if [ -n "$liveEnv" ]; then
    e=$(ratio "live+$tag" bare)
    printf '  station live with %s / bare  %5.2f   (rounds %s)\n' "$liveEnv" "$e" "$(spread "live+$tag" bare)"
  fi
done
