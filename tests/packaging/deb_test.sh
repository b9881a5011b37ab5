#!/usr/bin/env bash
# The Debian package as a packager and a user meet it: `cpack -G DEB`
# makes it with dependencies from the binaries; it installs into this
# machine with apt-get, its menu entries start the programs from the
# installed paths, its files pass Debian's validators; then it is removed.
#
#   deb_test.sh BUILD contents   # makes the package and checks its fields and files
#   deb_test.sh BUILD install    # that, then into this machine and out again
#
# (the layout comes in LABSUITE_* variables). "install" needs root and is
# skipped (77) otherwise, or when labsuite is installed already (a
# failure under CI=true: there the machine is the test's own).
set -u
build=$1
mode=${2:-install}
if [ "$mode" = install ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deb_package: needs root to install the package; skipped (the test deb_package checks the package itself for any user)"
    exit 77
  fi
  if dpkg-query -W -f='${Status}' labsuite 2>/dev/null | grep -q 'ok installed'; then
    if [ "${CI:-}" = true ]; then
      echo "deb_package: labsuite is installed on this machine already (CI=true)" >&2
      exit 1
    fi
    echo "deb_package: labsuite is installed on this machine already; left alone, skipped"
    exit 77
  fi
fi

work=$(mktemp -d)
installed=0
cleanup() {
  [ -n "${xserver:-}" ] && kill -TERM "$xserver" 2>/dev/null
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=300 \
      labsuite libkurvolin1 libkurvolin-dev >"$work/remove.log" 2>&1 ||
      cat "$work/remove.log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! (cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
deb=$(ls "$work"/pkg/labsuite_*.deb)
debs=("$work"/pkg/*.deb) # with the control library's two packages
field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
for d in libqt6widgets6 libqt6serialport6 libqt6svg6 libc6; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
[ "$(field Section)" = science ] || fail "Section is '$(field Section)'"
grep -q qt6-translations-l10n <<<"$(field Recommends)" ||
  fail "Recommends lacks qt6-translations-l10n: $(field Recommends)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Version)" = "$LABSUITE_DEB_VERSION" ] || fail "Version is '$(field Version)'"
description=$(field Description)
grep -q 'reactor station' <<<"$description" || fail "no English description"
grep -q 'Reaktorstation' <<<"$description" || fail "no German description"

# The files of the three packages, as dpkg lists them.
for d in "${debs[@]}"; do dpkg -c "$d"; done | awk '{print $6}' | sed 's|^\./||' >"$work/files"
for f in $LABSUITE_EXPECTED; do
  grep -qx "usr/$f" "$work/files" || fail "not in the package: usr/$f"
done

if [ "$mode" = contents ]; then
  [ "$failures" = 0 ] && echo "$(basename "$deb") and the library's packages build with their fields and files"
  exit $((failures > 0))
fi

# Into the machine; apt-get waits for another package tool's lock and
# fetches a missing dependency.
installed=1
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y \
  -o DPkg::Lock::Timeout=300 "${debs[@]}" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  exit 1
fi

nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
[ "$(nodisplay /usr/bin/kalvostation --version)" = "kalvostation $LABSUITE_VERSION" ] ||
  fail "/usr/bin/kalvostation --version"
if ! nodisplay /usr/bin/labsim --help >"$work/out" 2>&1 || ! grep -q '^Usage' "$work/out"; then
  fail "/usr/bin/labsim --help: $(cat "$work/out")"
fi
# The installed viewer draws a station log into a picture with no display
# (Qt's off-screen platform comes with the package's dependencies).
stationlog=$(dirname "$0")/../kalvostation/links/data/messlog_de.csv
if ! nodisplay /usr/bin/logview "$stationlog" --export "$work/log.png" >"$work/out" 2>&1 ||
  [ "$(head -c 8 "$work/log.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "/usr/bin/logview --export: $(cat "$work/out")"
fi

for p in $LABSUITE_DESKTOP_PROGRAMS; do
  desktop-file-validate "/usr/share/applications/$p.desktop" >"$work/out" 2>&1 ||
    fail "desktop-file-validate $p.desktop: $(cat "$work/out")"
done
appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml >"$work/out" 2>&1 ||
  fail "appstreamcli: $(cat "$work/out")"

# Each menu entry starts its program from the installed path, as a menu
# does (its field codes such as %f dropped: started with no file). A
# program with instruments comes up against the simulated ones (off
# screen) and opens its port COM1; one without (the log viewer) shows its
# window on a virtual X server. Either then ends on SIGTERM as when the
# session ends.
scenario_of() { # the simulated instruments a program talks to, if any
  case $1 in
  kalvostation) echo station ;;
  dosalix | spritze) echo syringe ;;
  esac
}
opened_com1() { # PID LOG
  local link device
  link=$(sed -n 's/^COM1=//p' "$2")
  [ -n "$link" ] || return 1
  device=$(readlink -f "$link")
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$device" ] && return 0
  done
  return 1
}
child_of() { # PARENT NAME: the parent's child process of that name
  local stat pid comm ppid rest
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm _ ppid rest <"$stat" 2>/dev/null || continue
    [ "$ppid" = "$1" ] && [ "$comm" = "($2)" ] && echo "$pid" && return 0
  done
  return 1
}
xdisplay=""
xserver=""
start_xserver() { # one virtual X server for the programs that show a window
  [ -n "$xdisplay" ] && return 0
  local dfd
  exec {dfd}<> <(:)
  Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp \
    >"$work/xvfb.log" 2>&1 &
  xserver=$!
  for _ in $(seq 300); do
    read -r -t 0.1 xdisplay <&"$dfd" && break
    kill -0 "$xserver" 2>/dev/null || break
  done
  exec {dfd}<&-
  [ -n "$xdisplay" ]
}
shows_window() { # PID: a viewable top-level window of that process
  local id
  for id in $(DISPLAY=:$xdisplay xwininfo -root -children 2>/dev/null |
    awk '$1 ~ /^0x/ {print $1}'); do
    DISPLAY=:$xdisplay xprop -id "$id" _NET_WM_PID 2>/dev/null |
      grep -qx "_NET_WM_PID(CARDINAL) = $1" || continue
    DISPLAY=:$xdisplay xwininfo -id "$id" 2>/dev/null |
      grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
for p in $LABSUITE_DESKTOP_PROGRAMS; do
  entry=/usr/share/applications/$p.desktop
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -e "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$p: no icon $icon"
  command=$(sed -n 's/^Exec=//p' "$entry" | sed -E 's/ +%[fFuUdDnNickvm]//g')
  program=$(command -v "${command%% *}")
  [ "$program" = "/usr/bin/$p" ] || fail "$p.desktop starts '$program'"
  log=$work/$p.log
  scenario=$(scenario_of "$p")
  if [ -z "$scenario" ]; then
    if ! start_xserver; then
      fail "$p: Xvfb did not start: $(cat "$work/xvfb.log")"
      continue
    fi
    # shellcheck disable=SC2086 # the entry's command line, split as a menu does
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:$xdisplay \
      XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config $command \
      2>"$log" >/dev/null &
    child=$!
    for _ in $(seq 300); do # up to 30 s on a loaded machine
      shows_window "$child" && break
      kill -0 "$child" 2>/dev/null || break
      sleep 0.1
    done
    if shows_window "$child"; then
      kill -TERM "$child"
    else
      fail "$p from its menu entry showed no window: $(tail -5 "$log")"
      kill -KILL "$child" 2>/dev/null
    fi
    wait "$child"
    rc=$?
    [ "$rc" = 0 ] || fail "$p ended with $rc: $(tail -5 "$log")"
    continue
  fi
  # shellcheck disable=SC2086 # the entry's command line, split as a menu does
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
    /usr/bin/labsim --scenario "$scenario" run -- $command \
    2>"$log" >/dev/null &
  sim=$!
  child=""
  for _ in $(seq 300); do # up to 30 s on a loaded machine
    [ -n "$child" ] || child=$(child_of "$sim" "$p")
    [ -n "$child" ] && opened_com1 "$child" "$log" && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$child" ] && opened_com1 "$child" "$log"; then
    kill -TERM "$child"
  else
    fail "$p from its menu entry did not open COM1: $(tail -5 "$log")"
    [ -n "$child" ] && kill -KILL "$child"
  fi
  wait "$sim"
  rc=$?
  [ "$rc" = 0 ] || fail "$p ended with $rc: $(tail -5 "$log")"
done
[ -n "$xserver" ] && kill -TERM "$xserver" && wait "$xserver" 2>/dev/null
xserver=""

# graphhost registers the installed library for a user.
export XDG_DATA_HOME=$work/data
nodisplay /usr/bin/graphhost --register >"$work/out" 2>&1 ||
  fail "graphhost --register: $(cat "$work/out")"
grep -qF "(library /usr/$LABSUITE_LIBDIR/libKurvolin.so.${LABSUITE_VERSION%%.*})" "$work/out" ||
  fail "graphhost --register said: $(cat "$work/out")"
# The installed control draws, and keeps its Graph.ini in the user's
# folder: nothing is written below /usr, not even by root (no package owns
# such a file, and a purge would leave it behind).
QT_QPA_PLATFORM=offscreen HOME=$work/home XDG_CONFIG_HOME=$work/config \
  timeout 60 /usr/bin/graphhost --snapshot "$work/graph.png" >"$work/out" 2>&1 ||
  fail "graphhost --snapshot: $(cat "$work/out")"
[ -s "$work/graph.png" ] || fail "graphhost --snapshot drew nothing: $(cat "$work/out")"
[ -f "$work/config/labsuite/Graph.ini" ] ||
  fail "graphhost made no Graph.ini in the user's folder: $(cat "$work/out")"
[ -e "/usr/$LABSUITE_LIBDIR/Graph.ini" ] &&
  fail "graphhost wrote /usr/$LABSUITE_LIBDIR/Graph.ini"
nodisplay /usr/bin/graphhost --unregister >"$work/out" 2>&1 ||
  fail "graphhost --unregister: $(cat "$work/out")"

# Qt's Designer looks for plugins in Qt's own folder.
plugins=$(qtpaths6 -query QT_INSTALL_PLUGINS 2>/dev/null || true)
if grep -qx "usr/$LABSUITE_DESIGNER_DIR/libkurvolin_designer.so" "$work/files"; then
  [ -e "$plugins/designer/libkurvolin_designer.so" ] ||
    fail "the Designer plugin is not in $plugins/designer"
  ldd "$plugins/designer/libkurvolin_designer.so" | grep -q 'not found' &&
    fail "the Designer plugin misses libraries: $(ldd "$plugins/designer/libkurvolin_designer.so")"
fi

# Purged, the package leaves nothing of its own under /usr.
if DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=300 \
  labsuite libkurvolin1 libkurvolin-dev >"$work/remove.log" 2>&1; then
  installed=0
  left=$(while read -r f; do [ -e "/$f" ] && [ ! -d "/$f" ] && echo "/$f"; done <"$work/files"
    find /usr -name Graph.ini 2>/dev/null)
  [ -z "$left" ] || fail "left under /usr after the purge: $left"
else
  fail "apt-get purge labsuite: $(cat "$work/remove.log")"
fi

[ "$failures" = 0 ] && echo "$(basename "$deb") builds, installs, starts and validates"
exit $((failures > 0))
