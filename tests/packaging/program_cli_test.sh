#!/usr/bin/env bash
# A program's command line as a user meets it in a terminal, here without
# any display: --help and --version print and end with 0, an unknown
# option ends with a message and exit code 2, and the man page names every
# option the help lists.
#
#   program_cli_test.sh BINARY NAME VERSION MANPAGE
set -u
binary=$1 name=$2 version=$3 manpage=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../support/testsupport.sh
. "$(dirname "$0")/../support/testsupport.sh"
own_folders "$work/own" || exit 1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# No display and no platform: a program that made its window here would
# abort. Ports lead nowhere, so one that opened them would say so.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    COM1=/nonexistent/tty COM3=/nonexistent/tty COM4=/nonexistent/tty \
    COM7=/nonexistent/tty COM8=/nonexistent/tty \
    timeout 20 "$binary" "$@" >"$work/out" 2>"$work/err"
  echo $?
}

rc=$(run --help)
[ "$rc" = 0 ] || fail "--help: exit code $rc: $(cat "$work/err")"
[ -s "$work/err" ] && fail "--help wrote to stderr: $(cat "$work/err")"
grep -Eq "^(Usage: +| +)$name( |$)" "$work/out" || fail "--help: no usage line for $name"
for option in --help --version --verbose; do
  grep -q -- "$option" "$work/out" || fail "--help does not name $option"
done
help_options=$(grep -o -- '--[a-z][a-z-]*' "$work/out" | sort -u)

rc=$(run --version)
[ "$rc" = 0 ] || fail "--version: exit code $rc"
[ "$(cat "$work/out")" = "$name $version" ] ||
  fail "--version printed '$(cat "$work/out")', not '$name $version'"

rc=$(run --no-such-option)
[ "$rc" = 2 ] || fail "unknown option: exit code $rc, not 2"
grep -q -- "unknown option.*--no-such-option" "$work/err" ||
  fail "unknown option: message '$(cat "$work/err")'"
grep -q -- "--help" "$work/err" || fail "unknown option: no hint at --help"
[ -s "$work/out" ] && fail "unknown option wrote to stdout: $(cat "$work/out")"

# The man page: clean for groff, names this version and every option of
# the help (dashes are written \- in man pages).
warnings=$(groff -man -ww -z "$manpage" 2>&1)
[ -z "$warnings" ] || fail "groff warns on $manpage: $warnings"
grep -q "^\.TH .*$version" "$manpage" || fail "$manpage does not name $version"
for option in $help_options; do
  grep -qF -- "${option//-/\\-}" "$manpage" ||
    fail "$manpage does not describe $option"
done

[ "$failures" = 0 ] && echo "$name: help, version, mistakes and man page as expected"
exit $((failures > 0))
