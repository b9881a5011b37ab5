#!/usr/bin/env bash
# opening_a_log.sh MODE README LOGS [LOGVIEW]: the README's "Opening a log"
# with one tool (opening_a_log.py MODE), in folders of the test's own, on
# a copy of the logs the station wrote into LOGS (readme_logs_test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/testsupport.sh
source "$here/../support/testsupport.sh"
mode=$1 readme=$2 logs=$3
shift 3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
own_folders "$root"
for f in Probe_7.csv Probe_7.csv-metadata.json Probe_8.csv \
  Probe_8.csv-metadata.json; do
  cp "$logs/$f" "$root/work/" || {
    echo "FAIL: $logs/$f is missing: readme_logs_test writes it" >&2
    exit 1
  }
done
# Debian's Python, with Debian's pandas and openpyxl (not one of a user's
# own in PATH).
rc=0
/usr/bin/python3 "$here/opening_a_log.py" "$mode" "$readme" "$root/work" "$@" ||
  rc=$?
exit "$rc"
