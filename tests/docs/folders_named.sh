#!/usr/bin/env bash
# Every top-level folder of the source tree is named in the architecture
# page's folder list ("name/" at the start of a line), so the map stays
# true when a folder is added. Build folders and hidden ones are no part
# of the map.
set -u
src=$1
page=$2
[ -f "$page" ] || { echo "FAIL: no $page"; exit 1; }
missing=()
for dir in "$src"/*/; do
  name=$(basename "$dir")
  case $name in build*) continue ;; esac
  [ -f "$dir/CMakeCache.txt" ] && continue
  grep -qE "^ *$name/ " "$page" || missing+=("$name/")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "FAIL: $page does not name ${missing[*]}"
  exit 1
fi
echo "every top-level folder is named in $page"
