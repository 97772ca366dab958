#!/usr/bin/env bash
# Installs what the build, the tests and the programs need on Debian 12 (as root).
# Idempotent: packages already present are left alone. clang and its runtime libraries
# (libclang-rt-14-dev: libFuzzer and the sanitizers, only recommended by clang) build the fuzz target.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev googletest
  libhdf5-dev hdf5-tools
  libssl-dev openssl ca-certificates
  libcurl4-openssl-dev
  nlohmann-json3-dev libcli11-dev libfmt-dev
  python3
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-layouts qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-dialogs qml6-module-qtqml-workerscript qml6-module-qt-labs-folderlistmodel
  qml6-module-qtcore qml6-module-qt-labs-settings qml6-module-qttest libqt6svg6
  xvfb xauth xdotool
  clang libclang-rt-14-dev
  # ParaView's XDMF readers (pvpython) and h5py: the tests compare what each reader shows with the database
  paraview python3-paraview python3-h5py
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
