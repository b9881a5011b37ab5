#!/usr/bin/env bash
# The Debian package as a packager and a user meet it: `cpack -G DEB`
# makes it with dependencies from the binaries; installed, its menu
# entries start the programs from the installed paths and its files pass
# Debian's validators; purged, it leaves nothing behind.
#
#   deb_test.sh BUILD contents   # makes the package and checks its fields and files
#   deb_test.sh BUILD install    # that, then installs it into a throwaway root and purges it
#
# (the layout comes in LABSUITE_* variables). Nothing is installed into
# this machine, for root or any other user: dpkg works on a root folder of
# the test's own (--root, its own database and log), apt-get only
# simulates the install to show that this machine's package sources
# satisfy the dependencies, and the machine's package list is compared
# before and after.
set -u
build=$1
mode=${2:-install}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/testsupport.sh
. "$here/../support/testsupport.sh"
for tool in dpkg dpkg-deb dpkg-query apt-get; do
  command -v "$tool" >/dev/null || cannot_run "no $tool: not a Debian system"
done

work=$(mktemp -d)
own_folders "$work/own" || exit 1
cleanup() {
  stop_virtual_display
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
for d in libqt6widgets6 libqt6serialport6 libqt6svg6 libxlsxwriter libc6; do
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

packages() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort; }
packages >"$work/packages.before"

# This machine's package sources satisfy the dependencies (a simulation:
# no lock taken, nothing fetched or installed).
if ! apt-get install --simulate -o Debug::NoLocking=1 "${debs[@]}" >"$work/simulate.log" 2>&1; then
  fail "apt-get install --simulate ${debs[*]##*/}: $(tail -15 "$work/simulate.log")"
fi

# The throwaway root: an empty package database of its own. Its dependencies
# are not in there (they were checked above), and its maintainer scripts run
# outside a chroot (a chroot needs root) with DPKG_ROOT naming the root;
# ldconfig, the one command they may call, is pointed at that root.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" \
  "$root/var/lib/dpkg/triggers" "$root/var/log" "$root/etc" "$work/shim"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
cp -r /etc/ld.so.conf /etc/ld.so.conf.d "$root/etc/" 2>/dev/null
for d in "${debs[@]}"; do
  rm -rf "$work/control"
  dpkg-deb -e "$d" "$work/control"
  for script in "$work"/control/{preinst,postinst,prerm,postrm}; do
    [ -e "$script" ] || continue
    other=$(grep -vE '^(#!/bin/sh|set -e|if \[ "\$1" = "[a-z-]+" \]; then|[[:space:]]*ldconfig|fi|[[:space:]]*)$' "$script")
    [ -z "$other" ] ||
      fail "$(basename "$d") $(basename "$script") does more than ldconfig, which this test cannot yet keep inside its root: $other"
  done
done
ldconfig_bin=$(PATH=/usr/sbin:/sbin:$PATH command -v ldconfig)
cat >"$work/shim/ldconfig" <<EOF_SHIM
#!/bin/sh
exec "$ldconfig_bin" -r "\$DPKG_ROOT" "\$@"
EOF_SHIM
chmod 755 "$work/shim/ldconfig"
pkg() { # dpkg on the throwaway root
  PATH=$work/shim:/usr/local/sbin:/usr/sbin:/sbin:$PATH dpkg --root="$root" --log="$root/var/log/dpkg.log" \
    --force-not-root --force-depends --force-script-chrootless "$@"
}
if ! pkg -i "${debs[@]}" >"$work/install.log" 2>&1; then
  fail "dpkg -i into the throwaway root: $(cat "$work/install.log")"
fi
for p in labsuite libkurvolin1 libkurvolin-dev; do
  status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$p" 2>&1)
  [ "$status" = "install ok installed" ] || fail "$p in the throwaway root: '$status'"
done
# The library's package asks for the loader's cache by the ldconfig
# trigger, which libc-bin answers on a real system; the root has no
# libc-bin, so the test answers it as libc-bin does.
grep -qx 'activate-noawait ldconfig' "$root/var/lib/dpkg/info/libkurvolin1:"*.triggers 2>/dev/null ||
  grep -qx 'activate-noawait ldconfig' "$root/var/lib/dpkg/info/libkurvolin1.triggers" 2>/dev/null ||
  fail "libkurvolin1 does not activate the ldconfig trigger"
"$ldconfig_bin" -r "$root"
# The loader's cache in that root knows the library.
"$ldconfig_bin" -p -C "$root/etc/ld.so.cache" 2>/dev/null | grep -q "libKurvolin.so.${LABSUITE_VERSION%%.*} " ||
  fail "libKurvolin is not in the throwaway root's loader cache"

# The installed programs run from that root, with its library.
export PATH=$root/usr/bin:$PATH
export LD_LIBRARY_PATH=$root/usr/$LABSUITE_LIBDIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
[ "$(nodisplay "$root/usr/bin/kalvostation" --version)" = "kalvostation $LABSUITE_VERSION" ] ||
  fail "$root/usr/bin/kalvostation --version"
if ! nodisplay "$root/usr/bin/labsim" --help >"$work/out" 2>&1 || ! grep -q '^Usage' "$work/out"; then
  fail "$root/usr/bin/labsim --help: $(cat "$work/out")"
fi
# The installed viewer draws a station log into a picture with no display
# (Qt's off-screen platform comes with the package's dependencies).
stationlog=$here/../kalvostation/links/data/messlog_de.csv
if ! nodisplay "$root/usr/bin/logview" "$stationlog" --export "$work/log.png" >"$work/out" 2>&1 ||
  [ "$(head -c 8 "$work/log.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "$root/usr/bin/logview --export: $(cat "$work/out")"
fi

for p in $LABSUITE_DESKTOP_PROGRAMS; do
  desktop-file-validate "$root/usr/share/applications/$p.desktop" >"$work/out" 2>&1 ||
    fail "desktop-file-validate $p.desktop: $(cat "$work/out")"
done
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >"$work/out" 2>&1 ||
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
start_xserver() { # one virtual X server for the programs that show a window
  [ -n "$xdisplay" ] && return 0
  virtual_display "$work/x" && xdisplay=$xvfb_display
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
  entry=$root/usr/share/applications/$p.desktop
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -e "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$p: no icon $icon"
  command=$(sed -n 's/^Exec=//p' "$entry" | sed -E 's/ +%[fFuUdDnNickvm]//g')
  program=$(command -v "${command%% *}")
  [ "$program" = "$root/usr/bin/$p" ] || fail "$p.desktop starts '$program'"
  log=$work/$p.log
  scenario=$(scenario_of "$p")
  if [ -z "$scenario" ]; then
    if ! start_xserver; then
      fail "$p: Xvfb did not start: $(cat "$work/x/xvfb.log")"
      continue
    fi
    # shellcheck disable=SC2086 # the entry's command line, split as a menu does
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:$xdisplay $command \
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
  QT_QPA_PLATFORM=offscreen \
    "$root/usr/bin/labsim" --scenario "$scenario" run -- $command \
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
stop_virtual_display
xdisplay=""

# graphhost registers the installed library for a user.
nodisplay "$root/usr/bin/graphhost" --register >"$work/out" 2>&1 ||
  fail "graphhost --register: $(cat "$work/out")"
grep -qF "(library $root/usr/$LABSUITE_LIBDIR/libKurvolin.so.${LABSUITE_VERSION%%.*})" "$work/out" ||
  fail "graphhost --register said: $(cat "$work/out")"
# The installed control draws, and keeps its Graph.ini in the user's
# folder where it may not write beside the library: nothing is written into
# the installed folders (no package owns such a file, and a purge would
# leave it behind). Below the real /usr that holds even for root; here the
# library's folder is made read-only for the run: by its rights for a
# normal user, by a read-only bind mount of a private mount namespace for
# root.
libfolder=$root/usr/$LABSUITE_LIBDIR
readonly_library() { # COMMAND...: run with the library's folder read-only
  local rc
  if [ "$(id -u)" -ne 0 ]; then
    chmod a-w "$libfolder"
    "$@"
    rc=$?
    chmod u+w "$libfolder"
    return $rc
  fi
  unshare --mount --propagation private sh -c \
    'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 125; shift; exec "$@"' \
    sh "$libfolder" "$@"
}
QT_QPA_PLATFORM=offscreen readonly_library timeout 60 "$root/usr/bin/graphhost" \
  --snapshot "$work/graph.png" >"$work/out" 2>&1
rc=$?
[ "$rc" = 125 ] && cannot_run "as root, no read-only bind mount in a mount namespace of its own"
[ "$rc" = 0 ] || fail "graphhost --snapshot: exit code $rc: $(cat "$work/out")"
[ -s "$work/graph.png" ] || fail "graphhost --snapshot drew nothing: $(cat "$work/out")"
[ -f "$XDG_CONFIG_HOME/labsuite/Graph.ini" ] ||
  fail "graphhost made no Graph.ini in the user's folder: $(cat "$work/out")"
[ -e "$root/usr/$LABSUITE_LIBDIR/Graph.ini" ] &&
  fail "graphhost wrote /usr/$LABSUITE_LIBDIR/Graph.ini"
nodisplay "$root/usr/bin/graphhost" --unregister >"$work/out" 2>&1 ||
  fail "graphhost --unregister: $(cat "$work/out")"

# Qt's Designer looks for plugins in Qt's own folder.
plugins=$(qtpaths6 -query QT_INSTALL_PLUGINS 2>/dev/null || true)
if grep -qx "usr/$LABSUITE_DESIGNER_DIR/libkurvolin_designer.so" "$work/files"; then
  plugin=$root$plugins/designer/libkurvolin_designer.so
  [ -e "$plugin" ] || fail "the Designer plugin is not in $plugins/designer"
  ldd "$plugin" | grep -q 'not found' &&
    fail "the Designer plugin misses libraries: $(ldd "$plugin")"
fi

# Purged, the packages leave nothing of its own in the root.
if pkg --purge labsuite libkurvolin-dev libkurvolin1 >"$work/remove.log" 2>&1; then
  left=$(while read -r f; do [ -e "$root/$f" ] && [ ! -d "$root/$f" ] && echo "/$f"; done <"$work/files"
    find "$root/usr" -name Graph.ini 2>/dev/null)
  [ -z "$left" ] || fail "left after the purge: $left"
  dpkg-query --admindir="$root/var/lib/dpkg" -W labsuite libkurvolin1 libkurvolin-dev >/dev/null 2>&1 &&
    fail "a package still known to the throwaway root's database after the purge"
else
  fail "dpkg --purge labsuite: $(cat "$work/remove.log")"
fi

# And this machine's package list is what it was.
packages >"$work/packages.after"
diff -u "$work/packages.before" "$work/packages.after" >"$work/packages.diff" ||
  fail "the machine's package list changed: $(cat "$work/packages.diff")"

[ "$failures" = 0 ] && echo "$(basename "$deb") builds, installs into a throwaway root, starts, validates and purges"
exit $((failures > 0))
