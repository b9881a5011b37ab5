#!/usr/bin/env bash
# Starts a station program against the simulated instruments: installs
# what is missing, builds the program and labsim (and for the station the
# viewer it opens; nothing else), then runs the program under `labsim run`.
#
#   scripts/run-station.sh [kalvostation|dosalix|spritze] [LABSIM OPTIONS...]
#
# kalvostation (the default) gets the reactor station's five instruments,
# dosalix and spritze the syringe pump's stepper module. Further options go
# to labsim, e.g. --seed 7 or --silent 4 (see labsim --help).
# The program runs in ~/labsuite-demo/ (or $LABSUITE_DEMO_DIR): its logs
# go there, its settings to the folder config/ in it, so that neither the
# clone nor the settings of real stations are touched.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${LABSUITE_BUILD:-$here/build}")

# The program is optional before labsim's options.
program=kalvostation
case ${1:-} in
"" | -h | --help) program=${1:-kalvostation} ;;
-*) ;;
*) program=$1 ;;
esac
[ $# -gt 0 ] && [ "$program" = "$1" ] && shift
case $program in
kalvostation) scenario=station ;;
dosalix | spritze) scenario=syringe ;;
-h | --help)
  sed -n '2,13s/^# \{0,1\}//p' "$0"
  exit 0
  ;;
*)
  echo "run-station.sh: unknown program \"$program\" (kalvostation, dosalix or spritze)" >&2
  exit 2
  ;;
esac

# The station's "Datei -> Messprotokoll ansehen..." starts the viewer
# from the build tree.
targets=(labsim "$program")
[ "$program" = kalvostation ] && targets+=(logview)
# Only what building and running needs, not the tests' packages; the
# tests that run this script on a tree built before skip both.
if [ "${LABSUITE_RUN_STATION_BUILT:-}" != 1 ]; then
  echo "run-station.sh: building ${targets[*]} in $build (the first build takes a few minutes), then starting $program against simulated instruments" >&2
  "$here/scripts/deps.sh" run
  "$here/scripts/build.sh" --no-tests "${targets[@]}"
fi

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
# A folder of its own: the station writes its logs into the folder it is
# started in, and its settings (log folder, view, a broker to publish to)
# would otherwise be those of a real station of this user.
demo=${LABSUITE_DEMO_DIR:-$HOME/labsuite-demo}
mkdir -p "$demo/config"
cd "$demo"
export XDG_CONFIG_HOME=$demo/config
echo "run-station.sh: $program runs in $demo: its logs go there, its settings to $demo/config; end it with Datei -> Ende (or Ctrl+C here)" >&2
exec "$labsim" --scenario "$scenario" "$@" run -- "$binary"
