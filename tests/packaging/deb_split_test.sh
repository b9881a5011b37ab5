#!/usr/bin/env bash
# The Debian packages as Debian's tools and a Qt developer meet them:
# `cpack -G DEB` makes the programs' package, the runtime library's and
# the development package; lintian checks each (any error fails, its
# warnings are shown); each holds its own files and names the others it
# needs; and a program of its own (examples/graphdemo, with a Designer
# form that places the control) builds against the unpacked packages
# alone, once through the CMake package and once through pkg-config, and
# runs off screen for a moment; so does the example program of the
# developer's page the package installs, taken from the page itself.
# Nothing is installed into this machine.
#
#   deb_split_test.sh BUILD SOURCE   (the layout comes in LABSUITE_* variables)
set -u
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Its own home and folders: lintian, CMake and Qt write below them.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! (cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
version=$LABSUITE_DEB_VERSION
arch=$(dpkg --print-architecture)
declare -A deb
for p in labsuite libkurvolin1 libkurvolin-dev; do
  deb[$p]=$work/pkg/${p}_${version}_$arch.deb
  [ -f "${deb[$p]}" ] || fail "no package $p: $(ls "$work/pkg")"
done
[ "$failures" = 0 ] || exit 1
made=("$work"/pkg/*.deb)
[ "${#made[@]}" = 3 ] || fail "cpack made other packages than the three: ${made[*]}"

# lintian: every error fails; warnings are shown (docs/developing.md names each
# one kept, with its reason).
lintian --tag-display-limit 0 "${deb[@]}" >"$work/lintian.log" 2>&1
grep -v '^running with root privileges' "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

field() { dpkg-deb -f "${deb[$1]}" "$2"; }
files() { dpkg -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./||'; }
has() { # PACKAGE FILE...
  local p=$1 f
  shift
  for f in "$@"; do
    files "$p" | grep -qx "$f" || fail "$p lacks $f"
  done
}
lacks() { # PACKAGE PATTERN: no file of the package matches
  files "$1" | grep -E "$2" | sed "s|^|$1 holds |" | while read -r line; do
    fail "$line"
  done
}
for p in labsuite:science libkurvolin1:libs libkurvolin-dev:libdevel; do
  [ "$(field "${p%%:*}" Section)" = "${p#*:}" ] ||
    fail "${p%%:*}: Section is '$(field "${p%%:*}" Section)'"
  [ "$(field "${p%%:*}" Source)" = labsuite ] || fail "${p%%:*}: no Source labsuite"
  has "${p%%:*}" "usr/share/doc/${p%%:*}/copyright" "usr/share/doc/${p%%:*}/changelog.Debian.gz"
done
grep -q "libkurvolin1 (= $version)" <<<"$(field labsuite Depends)" ||
  fail "labsuite does not depend on libkurvolin1 (= $version): $(field labsuite Depends)"
grep -q "libkurvolin1 (= $version)" <<<"$(field libkurvolin-dev Depends)" ||
  fail "libkurvolin-dev does not depend on libkurvolin1 (= $version)"
grep -q qt6-base-dev <<<"$(field libkurvolin-dev Depends)" ||
  fail "libkurvolin-dev does not depend on qt6-base-dev"
grep -q libqt6widgets6 <<<"$(field libkurvolin1 Depends)" ||
  fail "libkurvolin1's Depends lacks libqt6widgets6: $(field libkurvolin1 Depends)"

lib=usr/$LABSUITE_LIBDIR
soname=libKurvolin.so.${LABSUITE_VERSION%%.*}
has libkurvolin1 "$lib/$soname" "$lib/libKurvolin.so.$LABSUITE_VERSION"
lacks libkurvolin1 '^usr/(bin|include)/|libKurvolin\.so$|\.pc$|cmake'
has libkurvolin-dev "$lib/libKurvolin.so" usr/include/kurvolin/Graph.h \
  usr/share/doc/libkurvolin-dev/kurvolin.md \
  "$lib/cmake/Kurvolin/KurvolinConfig.cmake" \
  "$lib/cmake/Kurvolin/KurvolinConfigVersion.cmake" "$lib/pkgconfig/kurvolin.pc"
lacks libkurvolin-dev "libKurvolin\.so\.|^usr/bin/"
lacks labsuite "libKurvolin|^usr/include/"
# The runtime package's shlibs entry and ldconfig trigger, and no
# maintainer script that calls ldconfig itself.
dpkg-deb -e "${deb[libkurvolin1]}" "$work/control"
grep -qx "libKurvolin ${LABSUITE_VERSION%%.*} libkurvolin1 (>= $LABSUITE_VERSION)" \
  "$work/control/shlibs" 2>/dev/null || fail "libkurvolin1's shlibs: $(cat "$work/control/shlibs" 2>&1)"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" 2>/dev/null ||
  fail "libkurvolin1 has no ldconfig trigger"
[ -e "$work/control/postinst" ] && fail "libkurvolin1 has a postinst"

# The three unpacked into a root of their own, as a developer's machine
# holds them.
root=$work/root
for p in "${deb[@]}"; do
  dpkg-deb -x "$p" "$root" || fail "dpkg-deb -x $p"
done
[ "$failures" = 0 ] || exit 1

# Graph.ini with the demo's section, so the control asks nothing on start.
settings=$work/settings
mkdir -p "$settings"
printf '[graphdemo]\r\nWert1=255\r\nlabel1=sine\r\nWert2=16711680\r\nlabel2=cosine\r\n' \
  >"$settings/Graph.ini"
run_demo() { # BINARY: up, drawing, and ended by itself
  if ! env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    LD_LIBRARY_PATH="$root/$lib" KURVOLIN_SETTINGS_DIR="$settings" \
    timeout 60 "$1" --quit-after 1500 >"$work/demo.log" 2>&1; then
    fail "$1 --quit-after 1500: $(cat "$work/demo.log")"
  fi
  env -u LD_LIBRARY_PATH LD_LIBRARY_PATH="$root/$lib" ldd "$1" |
    grep -q "libKurvolin.so.* => $root/" || fail "$1 does not take the unpacked library"
}

# Through the CMake package: find_package(Kurvolin 1.0) in the root, the
# form compiled by AUTOUIC against <kurvolin/Graph.h>. Both builds take
# the suite's compiler and flags.
cxx=${LABSUITE_CXX:-c++}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if cmake -S "$source/examples/graphdemo" -B "$work/demo-cmake" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${LABSUITE_CXX_FLAGS:-}" \
  -DCMAKE_EXE_LINKER_FLAGS="${LABSUITE_LINK_FLAGS:-}" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/demo-cmake" >>"$work/cmake.log" 2>&1; then
  grep -q -- "-isystem $root/usr/include" "$work/demo-cmake/build.ninja" "$work/demo-cmake"/CMakeFiles/*/flags.make 2>/dev/null ||
    fail "the CMake build takes the headers from elsewhere than $root/usr/include"
  run_demo "$work/demo-cmake/graphdemo"
  # The control saved the trace colours back on its end.
  grep -q '^Wert3=' "$settings/Graph.ini" || fail "graphdemo's control saved no colours"
else
  fail "examples/graphdemo with find_package(Kurvolin): $(tail -30 "$work/cmake.log")"
fi

# Through pkg-config: the unpacked kurvolin.pc with its prefix pointed at
# the root (the file itself names /usr), the form through uic; Qt asks
# for position-independent code.
pc=$root/$lib/pkgconfig/kurvolin.pc
[ "$(sed -n 's/^prefix=//p' "$pc")" = /usr ] || fail "kurvolin.pc: $(grep ^prefix= "$pc")"
mkdir -p "$work/pc" "$work/demo-pc"
sed "s|^prefix=/usr\$|prefix=$root/usr|" "$pc" >"$work/pc/kurvolin.pc"
uic=$(qtpaths6 -query QT_HOST_LIBEXECS)/uic
if ! flags=$(PKG_CONFIG_PATH=$work/pc pkg-config --cflags --libs 'kurvolin >= 1.0' 2>&1); then
  fail "pkg-config kurvolin: $flags"
elif ! "$uic" "$source/examples/graphdemo/graphdemo.ui" -o "$work/demo-pc/ui_graphdemo.h" \
  >"$work/pc.log" 2>&1; then
  fail "uic graphdemo.ui: $(cat "$work/pc.log")"
else
  # shellcheck disable=SC2086 # the flags, one word each
  if "$cxx" ${LABSUITE_CXX_FLAGS:-} -std=c++20 -fPIC -I"$work/demo-pc" \
    "$source/examples/graphdemo/main.cpp" -o "$work/demo-pc/graphdemo" \
    $flags ${LABSUITE_LINK_FLAGS:-} >"$work/pc.log" 2>&1; then
    run_demo "$work/demo-pc/graphdemo"
  else
    fail "examples/graphdemo with pkg-config ($flags): $(tail -30 "$work/pc.log")"
  fi
fi

# The developer's page as the package installs it: its example program
# (the ```cmake and ```cpp blocks, CMakeLists.txt and main.cpp) builds
# from the page alone, through CMake and through pkg-config, runs, and
# its control saves the colours the example gave into a new section.
page=$root/usr/share/doc/libkurvolin-dev/kurvolin.md
page_example() { # LANGUAGE: the page's one block of that language
  awk -v lang="$1" '$0 == "```" lang { on = 1; n++; next } on && /^```$/ { on = 0; next } on && n == 1' "$page"
}
run_page_example() { # BINARY
  printf '[chartdemo]\r\n' >"$settings/Graph.ini"
  if ! env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    LD_LIBRARY_PATH="$root/$lib" KURVOLIN_SETTINGS_DIR="$settings" \
    timeout 60 "$1" 2 >"$work/chartdemo.log" 2>&1; then
    fail "$1 2: $(cat "$work/chartdemo.log")"
  fi
  grep -q $'^Wert1=255\r$' "$settings/Graph.ini" && grep -q $'^Wert2=16711680\r$' "$settings/Graph.ini" ||
    fail "$1: the control did not save the example's red and blue: $(cat "$settings/Graph.ini")"
}
mkdir -p "$work/page"
page_example cmake >"$work/page/CMakeLists.txt"
page_example cpp >"$work/page/main.cpp"
if ! grep -q 'find_package(Kurvolin' "$work/page/CMakeLists.txt" ||
  ! grep -q 'int main' "$work/page/main.cpp"; then
  fail "no example program in $page"
elif cmake -S "$work/page" -B "$work/page-cmake" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${LABSUITE_CXX_FLAGS:-}" \
  -DCMAKE_EXE_LINKER_FLAGS="${LABSUITE_LINK_FLAGS:-}" >"$work/page.log" 2>&1 &&
  cmake --build "$work/page-cmake" >>"$work/page.log" 2>&1; then
  run_page_example "$work/page-cmake/chartdemo"
  # shellcheck disable=SC2086 # the flags, one word each
  if "$cxx" ${LABSUITE_CXX_FLAGS:-} -std=c++20 -fPIC "$work/page/main.cpp" \
    -o "$work/page/chartdemo" $flags ${LABSUITE_LINK_FLAGS:-} >"$work/page-pc.log" 2>&1; then
    run_page_example "$work/page/chartdemo"
  else
    fail "the page's example with pkg-config: $(tail -30 "$work/page-pc.log")"
  fi
else
  fail "the page's example with find_package(Kurvolin): $(tail -30 "$work/page.log")"
fi

[ "$failures" = 0 ] && echo "three packages, lintian without errors, graphdemo and the developer's page's example built against libkurvolin-dev twice each"
exit $((failures > 0))
