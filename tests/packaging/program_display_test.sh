#!/usr/bin/env bash
# A window program started where there is no display to show it on: with
# neither DISPLAY nor WAYLAND_DISPLAY, and with a DISPLAY no X server
# answers, it says so in one line and ends with exit code 1 (not Qt's
# abort). With a platform chosen (offscreen) or a display that answers
# (Xvfb) it starts as before. logview's --export needs no display at all.
#
#   program_display_test.sh BINARY NAME [LOG]   (LOG: a station log, logview only)
set -u
binary=$1 name=$2 log=${3:-}
work=$(mktemp -d)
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
# shellcheck source=../support/testsupport.sh
. "$(dirname "$0")/../support/testsupport.sh"
own_folders "$work/own" || exit 1

# Its own home, settings and working folder; ports lead nowhere; no
# platform, display or session from the caller.
run() { # SECONDS VAR=VALUE... -- ARGS...
  local seconds=$1
  shift
  local vars=()
  while [ "$1" != -- ]; do
    vars+=("$1")
    shift
  done
  shift
  (env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    -u XDG_SESSION_TYPE \
    COM1=/nonexistent/tty COM3=/nonexistent/tty COM4=/nonexistent/tty \
    COM7=/nonexistent/tty COM8=/nonexistent/tty \
    "${vars[@]}" timeout -k 5 "$seconds" "$binary" "$@" >"$work/out" 2>"$work/err")
  echo $?
}

# A display number no X server on this machine answers.
unused=987
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do
  unused=$((unused + 1))
done

expect_no_display() { # WHAT RC
  local lines
  lines=$(wc -l <"$work/err")
  [ "$2" = 1 ] || fail "$1: exit code $2, not 1: $(head -3 "$work/err")"
  [ "$lines" = 1 ] || fail "$1: $lines lines on stderr, not one: $(cat "$work/err")"
  grep -Eqx "$name: keine Anzeige \($3\); auf einem Desktop starten oder mit xvfb-run -a $name" "$work/err" ||
    fail "$1: stderr '$(cat "$work/err")'"
  [ -s "$work/out" ] && fail "$1 wrote to stdout: $(cat "$work/out")"
}
rc=$(run 20 --)
expect_no_display "no display" "$rc" "weder DISPLAY noch WAYLAND_DISPLAY gesetzt"
rc=$(run 20 DISPLAY=:$unused --)
expect_no_display "DISPLAY=:$unused" "$rc" "DISPLAY=:$unused nicht erreichbar"
rc=$(run 20 LANG=C LC_ALL=C --)
expect_no_display "no display under LANG=C" "$rc" "weder DISPLAY noch WAYLAND_DISPLAY gesetzt"

# Got past its start-up: a window program is still running when its time
# is up (124); graphhost, unregistered in this home, ends with its own word.
started() { # WHAT RC
  if grep -q "keine Anzeige" "$work/err"; then
    fail "$1: $(cat "$work/err")"
  elif [ "$name" = graphhost ]; then
    [ "$2" = 1 ] && grep -q "not registered" "$work/err" ||
      fail "$1: exit code $2: $(tail -3 "$work/err")"
  else
    [ "$2" = 124 ] || fail "$1: ended with $2 instead of running: $(tail -3 "$work/err")"
  fi
}
rc=$(run 3 QT_QPA_PLATFORM=offscreen --)
started "QT_QPA_PLATFORM=offscreen" "$rc"
rc=$(run 3 DISPLAY=:$unused -- -platform offscreen)
started "-platform offscreen with DISPLAY=:$unused" "$rc"

if command -v Xvfb >/dev/null; then
  virtual_display "$work/x"
  xdisplay=$xvfb_display
  if [ -n "$xdisplay" ]; then
    rc=$(run 4 DISPLAY=:$xdisplay --)
    started "DISPLAY=:$xdisplay (Xvfb)" "$rc"
    rc=$(run 4 DISPLAY=:$unused -- -display :$xdisplay)
    started "-display :$xdisplay (Xvfb) with DISPLAY=:$unused" "$rc"
  else
    fail "Xvfb did not start: $(cat "$work/x/xvfb.log")"
  fi
elif [ "${CI:-}" = true ]; then
  fail "Xvfb is not installed (xvfb)"
else
  echo "$name: no Xvfb here, a reachable display not tried"
fi

if [ -n "$log" ]; then
  for display in "" DISPLAY=:$unused; do
    rc=$(run 20 ${display:+"$display"} -- "$log" --export "$work/log.png")
    what="--export ${display:-with no display}"
    [ "$rc" = 0 ] || fail "$what: exit code $rc: $(cat "$work/err")"
    [ "$(head -c 8 "$work/log.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
      fail "$what: no PNG written"
    rm -f "$work/log.png"
  done
fi

[ "$failures" = 0 ] && echo "$name: without a display one line and exit code 1; starts where it can"
exit $((failures > 0))
