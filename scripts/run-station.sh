#!/usr/bin/env bash
# Starts a station program against the simulated instruments: installs
# what is missing, builds the program and labsim (nothing else), then runs
# the program under `labsim run`.
#
#   scripts/run-station.sh [kalvostation|dosalix|spritze] [LABSIM OPTIONS...]
#
# kalvostation (the default) gets the reactor station's five instruments,
# dosalix and spritze the syringe pump's stepper module. Further options go
# to labsim, e.g. --seed 7 or --silent 4 (see labsim --help).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_BUILD:-$here/build}

program=${1:-kalvostation}
[ $# -gt 0 ] && shift
case $program in
kalvostation) scenario=station ;;
dosalix | spritze) scenario=syringe ;;
-h | --help)
  sed -n '2,11s/^# \{0,1\}//p' "$0"
  exit 0
  ;;
*)
  echo "run-station.sh: unknown program \"$program\" (kalvostation, dosalix or spritze)" >&2
  exit 2
  ;;
esac

echo "run-station.sh: building $program and labsim in $build (the first build takes a few minutes), then starting $program against simulated instruments" >&2
# Only what building and running needs, not the tests' packages.
"$here/scripts/deps.sh" run
"$here/scripts/build.sh" --no-tests labsim "$program"

# The programs open a window. Without a display there is nothing to show
# it on; say so (the packages and the build are ready by now, xvfb-run
# among them). A platform that needs no
# display (QT_QPA_PLATFORM=offscreen) is the caller's choice.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
  [[ "${QT_QPA_PLATFORM:-}" != offscreen* && "${QT_QPA_PLATFORM:-}" != minimal* && "${QT_QPA_PLATFORM:-}" != vnc* ]]; then
  {
    echo "run-station.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
    echo "Run it under a virtual X server instead:"
    echo "    xvfb-run -a scripts/run-station.sh $program${*:+ $*}"
  } >&2
  exit 1
fi

labsim=$build/tools/labsim/labsim
binary=$build/$program/$program
for f in "$labsim" "$binary"; do
  if [ ! -x "$f" ]; then
    echo "run-station.sh: $f was not built" >&2
    exit 1
  fi
done
exec "$labsim" --scenario "$scenario" "$@" run -- "$binary"
