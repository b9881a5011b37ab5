#!/usr/bin/env bash
# `cmake --install` of a release into a folder of its own: every file in
# its place, binaries stripped, the library with its SONAME, run paths
# that find the installed library (never the build folder), and the
# installed graphhost registering the installed library without a display.
#
#   install_test.sh BUILD   (the layout comes in LABSUITE_* variables)
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../support/testsupport.sh
. "$(dirname "$0")/../support/testsupport.sh"
own_folders "$work/own" || exit 1
prefix=$work/opt/labsuite
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --config Release: what a release build installs, whatever this build is.
if ! cmake --install "$build" --prefix "$prefix" --config Release \
  >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  exit 1
fi

for f in $LABSUITE_EXPECTED; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

lib=$prefix/$LABSUITE_LIBDIR/libKurvolin.so.$LABSUITE_VERSION
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libKurvolin.so.${LABSUITE_VERSION%%.*}" ] ||
  fail "libKurvolin's SONAME is '$soname'"

# Every ELF file installed: stripped, and no run path into the build.
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q 'ELF' || continue
  readelf -S "$f" | grep -q '\.symtab' && fail "not stripped: ${f#"$prefix"/}"
  readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build" &&
    fail "run path into the build folder: ${f#"$prefix"/}"
done < <(find "$prefix" -type f -print0)

plugin=$prefix/$LABSUITE_DESIGNER_DIR/libkurvolin_designer.so
if [ -e "$plugin" ]; then
  found=$(env -u LD_LIBRARY_PATH ldd "$plugin" | awk '/libKurvolin/ {print $3}')
  [ "$(readlink -f "$found")" = "$(readlink -f "$lib")" ] ||
    fail "the Designer plugin finds libKurvolin at '$found', not in $prefix"
fi

# The installed graphhost takes the installed library when none is named.
export XDG_DATA_HOME=$work/data
host() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
    "$prefix/$LABSUITE_BINDIR/graphhost" "$@" >"$work/out" 2>&1
}
if host --register; then
  grep -qF "registered for this user in $XDG_DATA_HOME/labsuite/registry.ini (library $prefix/$LABSUITE_LIBDIR/libKurvolin.so.${LABSUITE_VERSION%%.*})" "$work/out" ||
    fail "graphhost --register said: $(cat "$work/out")"
else
  fail "graphhost --register: $(cat "$work/out")"
fi
host --unregister || fail "graphhost --unregister: $(cat "$work/out")"

for p in $LABSUITE_DESKTOP_PROGRAMS; do
  entry=$prefix/share/applications/$p.desktop
  [ -e "$entry" ] || continue
  exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$prefix/$LABSUITE_BINDIR/$exec_line" ] ||
    fail "$p.desktop starts '$exec_line', which is not installed"
done

[ "$failures" = 0 ] && echo "install into $prefix as expected"
exit $((failures > 0))
