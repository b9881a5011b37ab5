#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, test and run,
# asking apt-get only when one of them is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-tools-dev qt6-tools-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  qt6-qpa-plugins  # the VNC platform the station program tests type into
  locales
  # the package test: the Debian package's dependencies from its binaries
  file dpkg-dev
  # the package test: Debian's validators for desktop entries and metainfo
  desktop-file-utils
  appstream
  # the man page check
  groff-base
  qt6-svg-dev  # logview: exports the plot as SVG
  libmosquitto-dev # the station's optional publishing of live values over MQTT
  mosquitto # broker the MQTT tests start themselves (never as a service)
  mosquitto-clients # mosquitto_sub, mosquitto_passwd
  openssl # the TLS test makes its CA and server certificate
  x11-utils  # the package test: finds the log viewer's window on Xvfb (xwininfo, xprop)
  # the sanitizer build and the fuzz targets (scripts/test-sanitizers.sh,
  # scripts/fuzz.sh): clang with its sanitizer and libFuzzer runtimes
  clang
  libclang-rt-14-dev
  # llvm-symbolizer, so sanitizer reports name files and lines
  llvm-14
)

# The regional settings the tests run under: the lab's German desktop and a
# second decimal-comma locale.
locales=(de_DE.UTF-8 fr_FR.UTF-8)

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
fi

# locale -a spells them "de_DE.utf8".
have_locale() {
  locale -a 2>/dev/null | grep -qix "$(echo "$1" | sed 's/UTF-8/utf8/I')"
}
generate=()
for l in "${locales[@]}"; do
  have_locale "$l" || generate+=("$l")
done
if [ ${#generate[@]} -gt 0 ]; then
  echo "Generating locales: ${generate[*]}"
  for l in "${generate[@]}"; do
    if grep -q "^# *$l UTF-8" /etc/locale.gen; then
      "${sudo[@]}" sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8" /etc/locale.gen; then
      echo "$l UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  done
  "${sudo[@]}" locale-gen
fi
