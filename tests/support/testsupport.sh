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
