#!/usr/bin/env bash
# The README's quick start as a newcomer meets it, on a tree built before:
# scripts/run-station.sh --seed 7 started in the clone, on an X server of
# the test's own; a record made through the menu (Datei -> Öffnen, the
# sample id, OK) lands in ~/labsuite-demo/, which the script names when it
# starts; Datei -> Ende ends it with 0; and the clone holds nothing new.
#
#   quickstart_test.sh SOURCE BUILD
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
# shellcheck source=../support/testsupport.sh
. "$src/tests/support/testsupport.sh"
command -v Xvfb >/dev/null || cannot_run "Xvfb is not installed (xvfb)"
command -v xdotool >/dev/null || cannot_run "xdotool is not installed"
work=$(mktemp -d)
xserver="" station=""
cleanup() {
  [ -n "$station" ] && kill "$station" 2>/dev/null && wait "$station" 2>/dev/null
  [ -n "$xserver" ] && kill "$xserver" 2>/dev/null && wait "$xserver" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
own_folders "$work" || exit 1
unset LABSUITE_DEMO_DIR QT_QPA_PLATFORM WAYLAND_DISPLAY
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What the clone holds now, to compare with after the run.
in_git=0
git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
[ "$in_git" = 1 ] && git -C "$src" status --porcelain >"$work/status.before"
touch "$work/stamp"

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1400x1050x24 -nolisten tcp -noreset \
  >"$work/xvfb.log" 2>&1 &
xserver=$!
xdisplay=""
for _ in $(seq 300); do
  read -r -t 0.1 xdisplay <&"$dfd" && break
  kill -0 "$xserver" 2>/dev/null || break
done
exec {dfd}<&-
[ -n "$xdisplay" ] || { fail "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=:$xdisplay

cd "$src" || exit 1
LABSUITE_BUILD=$build LABSUITE_RUN_STATION_BUILT=1 \
  scripts/run-station.sh --seed 7 >"$work/out" 2>"$work/err" &
station=$!
cd "$work/work" || exit 1

window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Isobuten/2-Buten Alkylierung$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$station" 2>/dev/null || break
  sleep 0.1
done
sleep 1 # its first paint and the menu bar
if [ -z "$window" ]; then
  fail "no station window: $(cat "$work/err")"
  exit 1
fi
demo=$HOME/labsuite-demo
grep -qF "kalvostation runs in $demo: its logs go there" "$work/err" ||
  fail "the start does not name the demo folder: $(cat "$work/err")"
grep -q 'seed 7' "$work/err" || fail "--seed 7 did not reach labsim: $(cat "$work/err")"

menu() { # KEYS...: the menu "Datei", then the keys
  xdotool windowfocus --sync "$window" key alt+d
  sleep 0.5
  xdotool key "$@"
}
wait_for_window() { # NAME: its id, once it is there (10 s at most)
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
# The menu's first entry, "Öffnen", opens the record window; a busy
# machine may take the keys before the menu is up, so it is tried again.
record=""
for _ in 1 2 3; do
  menu Return
  record=$(wait_for_window '^Messprotokoll$')
  [ -n "$record" ] && break
done
[ -n "$record" ] || { fail "Datei -> Öffnen opened no record window"; exit 1; }
# It opens on "Analyst"; the sample id is the next field and OK comes two
# fields back from it.
sleep 0.5
xdotool windowfocus --sync "$record" key Tab type --delay 20 Probe_7
xdotool key shift+Tab shift+Tab space
for _ in $(seq 100); do
  [ -s "$demo/Probe_7.csv" ] && break
  sleep 0.1
done
head -1 "$demo/Probe_7.csv" 2>/dev/null | grep -q '^IL:' ||
  fail "no log $demo/Probe_7.csv: $(ls -la "$demo" 2>&1)"
# "Ende", the last entry, ends the record too.
for _ in 1 2 3; do
  menu Up Return
  for _ in $(seq 50); do
    kill -0 "$station" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$station" 2>/dev/null || break
done
if kill -0 "$station" 2>/dev/null; then
  fail "Datei -> Ende did not end the station"
else
  wait "$station"
  rc=$?
  station=""
  [ "$rc" = 0 ] || fail "the quick start ended with $rc: $(tail -5 "$work/err")"
fi

# Nothing new in the clone: not in git's eyes, nor any file written
# there outside the build folders.
if [ "$in_git" = 1 ]; then
  git -C "$src" status --porcelain >"$work/status.after"
  cmp -s "$work/status.before" "$work/status.after" ||
    fail "git status changed: $(diff "$work/status.before" "$work/status.after")"
fi
new=$(find "$src" \( -path "$src/.git" -o -path "$src/build*" -o -path "$build" \) -prune \
  -o -newer "$work/stamp" -type f -print)
[ -z "$new" ] || fail "the quick start wrote into the clone: $new"

[ "$failures" = 0 ] && echo "the quick start recorded into $demo and left the clone as it was"
exit $((failures > 0))
