#!/usr/bin/env bash
# Installs what is missing on Debian 12 (as root). Idempotent: packages already present are left alone.
#   bash scripts/install-deps.sh build   what building and running the programs needs (scripts/run.sh)
#   bash scripts/install-deps.sh         the same and what the tests need (scripts/test.sh)
# `--list` before the set prints the packages of that set, one a line, and installs nothing.
set -euo pipefail

# Building and running: the toolchain, the libraries, Qt with the QML modules the window imports,
# python3 for the stand-in usage service, and GoogleTest, since the synthetic database writer
# that the run command's sample comes from is built with the test support.
BUILD_PACKAGES=(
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
  qml6-module-qtcore qml6-module-qt-labs-settings libqt6svg6
)
# Testing: the window under Xvfb driven by xdotool, QML's test module, clang and its runtime
# libraries (libclang-rt-14-dev: libFuzzer and the sanitizers, only recommended by clang) for the
# fuzz target, ParaView's XDMF readers (pvpython) and h5py, with which the tests compare what each
# reader shows with the database.
TEST_PACKAGES=(
  qml6-module-qttest
  xvfb xauth xdotool
  clang libclang-rt-14-dev
  paraview python3-paraview python3-h5py
)

list_only=0
if [ "${1:-}" = "--list" ]; then list_only=1; shift; fi
case "${1:-all}" in
  build) PACKAGES=("${BUILD_PACKAGES[@]}") ;;
  all) PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "install-deps: unknown set '$1' (build or all)" >&2; exit 2 ;;
esac
if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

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
