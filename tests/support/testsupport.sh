# The shell tests' counterpart of programenv.h and skiprule.h; sourced.
#
# own_folders DIR: a home with its XDG settings, data, cache and state
# folders, a runtime folder only this user may enter and a working folder,
# all under DIR; exported for every program the test starts, with nothing
# of the invoking user's (no COM<n> port map, session bus or chart settings
# folder), and DIR/work made the working folder.
own_folders() {
  local root=$1 name
  mkdir -p "$root/home/.config" "$root/home/.local/share" \
    "$root/home/.cache" "$root/home/.local/state" "$root/runtime" \
    "$root/work" || return 1
  chmod 700 "$root/runtime" || return 1
  for name in $(compgen -e); do
    case $name in
    COM[0-9]*) unset "$name" ;;
    esac
  done
  unset DBUS_SESSION_BUS_ADDRESS KURVOLIN_SETTINGS_DIR XAUTHORITY
  export HOME=$root/home
  export XDG_CONFIG_HOME=$root/home/.config
  export XDG_DATA_HOME=$root/home/.local/share
  export XDG_CACHE_HOME=$root/home/.cache
  export XDG_STATE_HOME=$root/home/.local/state
  export XDG_RUNTIME_DIR=$root/runtime
  cd "$root/work" || return 1
}

# cannot_run REASON: this machine cannot run the test's check. Under
# CI=true that is a failure that says why (exit 1), elsewhere a skip with
# the reason (exit 77, which ctest reports as skipped).
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: cannot run its check here (a failure under CI=true): $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

# virtual_display DIR: a virtual X server (Xvfb) of the test's own on the
# first free display, which it names through -displayfd; on its local
# socket only (-nolisten tcp) and only for clients that hold its cookie
# (DIR/Xauthority, exported as XAUTHORITY). Sets xvfb_pid and xvfb_display
# (the number); the server's output goes to DIR/xvfb.log. Two servers
# started at once may pick the same display and the second ends: then it
# is tried again. -noreset: a server resets when its last client leaves
# and drops the connections that come meanwhile; one program after
# another would meet that now and then. Returns 1 when it did not start.
virtual_display() {
  local dir=$1 dfd
  xvfb_pid="" xvfb_display=""
  mkdir -p "$dir" || return 1
  # One MIT-MAGIC-COOKIE-1 entry for any display (family 0xffff, no
  # address, no number), 16 random bytes.
  (umask 077 && {
    printf '\377\377\000\000\000\000\000\022MIT-MAGIC-COOKIE-1\000\020'
    head -c 16 /dev/urandom
  } >"$dir/Xauthority") || return 1
  export XAUTHORITY=$dir/Xauthority
  for _ in 1 2 3 4 5; do
    exec {dfd}<> <(:)
    Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp -noreset \
      -auth "$dir/Xauthority" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
      read -r -t 0.1 xvfb_display <&"$dfd" && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
    done
    exec {dfd}<&-
    [ -n "$xvfb_display" ] && return 0
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
    sleep 0.$((RANDOM % 9 + 1))
  done
  return 1
}

# stop_virtual_display: ends the server virtual_display started, if any.
stop_virtual_display() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  xvfb_pid="" xvfb_display=""
}
