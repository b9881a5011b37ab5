#!/usr/bin/env bash
# Makes the suite's Debian packages from a fresh clone: installs what is
# missing for building and packaging, builds everything (the packages hold
# every program, the library and the Designer plugin; run-station.sh
# builds only two programs), then runs `cpack -G DEB` in the build folder
# and lintian on the packages it made.
#
#   scripts/package.sh [OUTPUT FOLDER]   # default: the build folder
#
# Makes labsuite_<version>_<arch>.deb (the programs),
# libkurvolin1_<version>_<arch>.deb (the chart control library) and
# libkurvolin-dev_<version>_<arch>.deb (headers, CMake package, pkg-config
# file, Designer plugin). Install them with
#   sudo apt install ./labsuite_*.deb ./libkurvolin1_*.deb [./libkurvolin-dev_*.deb]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LABSUITE_BUILD:-$here/build}
case ${1:-} in
-h | --help)
  sed -n '2,14s/^# \{0,1\}//p' "$0"
  exit 0
  ;;
esac
out=$(mkdir -p "${1:-$build}" && cd "${1:-$build}" && pwd)

"$here/scripts/deps.sh" package
# Everything, with or without the tests as the folder was configured.
"$here/scripts/build.sh" --no-tests
(cd "$build" && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^LABSUITE_DEB_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
debs=()
for p in labsuite libkurvolin1 libkurvolin-dev; do
  debs+=("$out/${p}_${version}_$(dpkg --print-architecture).deb")
done
lintian "${debs[@]}"
printf '%s\n' "${debs[@]}"
