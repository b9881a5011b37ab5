#!/usr/bin/env bash
# Installs the Debian packages the suite needs, asking apt-get only when
# one of them is missing.
#
#   scripts/deps.sh run      # what building and running the programs needs
#   scripts/deps.sh package  # that and what making the Debian packages needs
#   scripts/deps.sh test     # all that and what only the tests need (the default)
#
# The tests start their own MQTT broker from the mosquitto package's
# binary. When this script installs that package, the broker's service is
# never started (a policy-rc.d that refuses it for that one install) and
# is disabled afterwards, so no network service is left behind. A
# mosquitto installed before is left as it is.
set -euo pipefail

set_name=${1:-test}
case $set_name in
run | package | test) ;;
-h | --help)
  sed -n '2,13s/^# \{0,1\}//p' "$0"
  exit 0
  ;;
*)
  echo "deps.sh: unknown set \"$set_name\" (run, package or test)" >&2
  exit 2
  ;;
esac

# Building and running kalvostation, dosalix, spritze, logview, graphhost
# and labsim.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev
  qt6-svg-dev       # logview: exports the plot as SVG
  libxlsxwriter-dev # logview: exports the data as a spreadsheet (.xlsx)
  libmosquitto-dev # the station's optional publishing of live values over MQTT
  libssl-dev       # the station's MQTT over TLS
  qt6-multimedia-dev # the station's alarm tone
  # Qt's own German texts (standard buttons, file dialogs), loaded at start
  qt6-translations-l10n
  locales
  # run-station.sh's advice on a machine without a display: xvfb-run
  xvfb xauth
)

# Making the Debian packages (scripts/package.sh, and the package tests):
# CPack's scan of the binaries, their dependencies, Debian's checks.
package_packages=(
  file dpkg-dev lintian
  qt6-tools-dev # the Designer plugin, which libkurvolin-dev holds
)

# Only for the tests, the sanitizer build, the fuzz targets and the
# benchmarks.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Designer plugin's test (the plugin itself: package_packages)
  qt6-tools-dev-tools
  # the package test: Debian's validators for desktop entries and metainfo
  desktop-file-utils
  appstream
  # the man page check
  groff-base
  mosquitto-clients # mosquitto_passwd for the tests' broker
  openssl           # the TLS test makes its CA and server certificate
  python3           # the README's Telegraf examples are read as TOML (tomllib)
  x11-utils         # the package test: finds the log viewer's window on Xvfb (xwininfo, xprop)
  # the station program tests, the station's disk fault e2e test,
  # bench/soak-station.sh and bench/station-ticks.sh type into the station's
  # windows on Xvfb (XTEST); the benchmarks take a screenshot
  xdotool imagemagick
  # the sanitizer build and the fuzz targets (scripts/test-sanitizers.sh,
  # scripts/fuzz.sh): clang with its sanitizer and libFuzzer runtimes
  clang
  libclang-rt-14-dev
  # llvm-symbolizer, so sanitizer reports name files and lines
  llvm-14
  # test-all.sh's normal user passes the folders above the tree (setfacl)
  acl
)
# Also only for the tests, installed without their recommended packages
# (pandas alone would bring some 400 MB more): the README's "Opening a
# log" is tried on a log the station wrote, with each tool it names.
# LibreOffice adds about 270 MB and some 10 s to the installation here;
# its test converts one log headless in a few seconds.
test_packages_lean=(
  python3-pandas         # the README's read_csv call
  python3-openpyxl       # reads logview's .xlsx export back, cell by cell
  r-base-core            # the README's read.csv2 call (Rscript)
  libreoffice-calc-nogui # the README's import settings, headless
)
# The broker the MQTT tests start themselves; installed on its own (below).
broker=mosquitto

# The regional settings the tests run under: the lab's German desktop and a
# second decimal-comma locale.
locales=(de_DE.UTF-8 fr_FR.UTF-8)

packages=("${run_packages[@]}")
if [ "$set_name" != run ]; then
  packages+=("${package_packages[@]}")
fi
if [ "$set_name" = test ]; then
  packages+=("${test_packages[@]}")
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

# locale -a spells them "de_DE.utf8".
have_locale() {
  locale -a 2>/dev/null | grep -qix "$(echo "$1" | sed 's/UTF-8/utf8/I')"
}
# The user's own regional setting (LC_ALL, else LANG), when it names one
# that is not generated yet: C, POSIX and C.UTF-8 always are.
user_locale=${LC_ALL:-${LANG:-}}
case $user_locale in
"" | C | POSIX | C.* | POSIX.*) user_locale="" ;;
*) have_locale "$user_locale" && user_locale="" ;;
esac
# Until it is, apt's tools (perl's among them) would warn of it at every
# step; they run under C.UTF-8 instead.
apt_env=()
[ -n "$user_locale" ] && apt_env=(LC_ALL=C.UTF-8 LANG=C.UTF-8 LANGUAGE=)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

updated=0
apt_install() {
  if [ "$updated" = 0 ]; then
    "${sudo[@]}" env "${apt_env[@]}" apt-get update
    updated=1
  fi
  "${sudo[@]}" env "${apt_env[@]}" DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -o DPkg::Lock::Timeout=300 "$@"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi
if [ "$set_name" = test ]; then
  missing=()
  for p in "${test_packages_lean[@]}"; do
    installed "$p" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing (without recommended packages): ${missing[*]}"
    apt_install --no-install-recommends "${missing[@]}"
  fi
fi

if [ "$set_name" = test ] && ! installed "$broker"; then
  echo "Installing: $broker (its service neither started nor enabled)"
  # Debian's maintainer scripts ask /usr/sbin/policy-rc.d before they
  # start a service; 101 means "not allowed". A policy the machine has
  # already stays as it is.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# scripts/deps.sh: no service starts while it installs %s\nexit 101\n' \
      "$broker" | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    own_policy=1
  fi
  remove_policy() {
    [ "$own_policy" = 1 ] && "${sudo[@]}" rm -f "$policy"
    own_policy=0
  }
  trap remove_policy EXIT
  apt_install "$broker"
  remove_policy
  trap - EXIT
  # Not started at boot either: systemd's unit (systemctl works on the
  # links alone where systemd does not run, as in a container; without
  # systemctl, Debian's helper undoes the links its package made) and the
  # SysV init links.
  if command -v systemctl >/dev/null; then
    "${sudo[@]}" systemctl disable --quiet "$broker.service" 2>/dev/null || true
  elif command -v deb-systemd-helper >/dev/null; then
    "${sudo[@]}" deb-systemd-helper disable "$broker.service" >/dev/null 2>&1 || true
  fi
  # (/usr/sbin, which a normal user's PATH leaves out)
  if [ -e "/etc/init.d/$broker" ] && [ -x /usr/sbin/update-rc.d ]; then
    "${sudo[@]}" /usr/sbin/update-rc.d "$broker" disable >/dev/null 2>&1 || true
  fi
fi

# The user's own locale (the programs' numbers, Qt's German texts), and
# for the tests theirs. Each is entered in /etc/locale.gen with the
# character set Debian lists for it (/usr/share/i18n/SUPPORTED).
wanted=()
[ -n "$user_locale" ] && wanted+=("$user_locale")
if [ "$set_name" = test ]; then
  for l in "${locales[@]}"; do
    [ "$l" = "$user_locale" ] || wanted+=("$l")
  done
fi
generate=()
for l in "${wanted[@]}"; do
  have_locale "$l" && continue
  key=$(echo "$l" | sed 's/[.]utf-\{0,1\}8/.UTF-8/I; s/[.]/[.]/g')
  entry=$(grep -m1 -E "^$key " /usr/share/i18n/SUPPORTED 2>/dev/null || true)
  if [ -z "$entry" ]; then
    echo "deps.sh: the locale $l (LANG) is unknown to Debian (/usr/share/i18n/SUPPORTED); the programs run under C" >&2
    continue
  fi
  generate+=("$entry")
done
[ ${#generate[@]} -gt 0 ] || exit 0
echo "Generating locales: ${generate[*]%% *}"
if ! {
  for entry in "${generate[@]}"; do
    if grep -qx "# *$entry" /etc/locale.gen; then
      "${sudo[@]}" sed -i "s/^# *\($entry\)\$/\1/" /etc/locale.gen
    elif ! grep -qx "$entry" /etc/locale.gen; then
      echo "$entry" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  done && "${sudo[@]}" env "${apt_env[@]}" locale-gen
}; then
  echo "deps.sh: could not generate ${generate[*]%% *}; as root: enter it in /etc/locale.gen and run locale-gen (or: dpkg-reconfigure locales)" >&2
  # The programs run without it (under C); the tests need theirs.
  if [ "$set_name" = test ]; then
    exit 1
  fi
fi
