#!/usr/bin/env bash
# install_sets_check.sh SOURCE_DIR WORK_DIR
# Runs the README's two commands on a machine where, as far as they can tell, nothing is
# installed: dpkg-query finds no package, apt-get records what it is asked for, and cmake fails
# so that each script stops after its install step. The run command must ask for what building
# and running needs and for none of the test tools; the test command asks for both.
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$work/bin/apt-get" <<FAKE
#!/bin/sh
echo "\$*" >>"$work/apt.log"
FAKE
cat >"$work/bin/cmake" <<'FAKE'
#!/bin/sh
exit 3
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
echo 0
FAKE
chmod +x "$work/bin/"*

asked() {  # the packages the script's apt-get install was given, one a line
  local script=$1
  rm -f "$work/apt.log"
  local rc=0
  PATH="$work/bin:$PATH" bash "$src/scripts/$script" >"$work/$script.out" 2>&1 || rc=$?
  if [ "$rc" -ne 3 ]; then
    echo "FAIL: $script should stop at its build (cmake status 3), status $rc:" >&2
    cat "$work/$script.out" >&2
    exit 1
  fi
  grep '^install ' "$work/apt.log" | tr ' ' '\n' | grep -v '^-' | grep -v '^install$' | sort -u
}

fail=0
run_set=$(asked run.sh)
test_set=$(asked test.sh)
for p in build-essential cmake libhdf5-dev libcli11-dev qt6-declarative-dev qml6-module-qtquick-dialogs python3; do
  grep -qx "$p" <<<"$run_set" || { echo "FAIL: the run command does not install $p" >&2; fail=1; }
  grep -qx "$p" <<<"$test_set" || { echo "FAIL: the test command does not install $p" >&2; fail=1; }
done
for p in paraview python3-paraview python3-h5py clang libclang-rt-14-dev xvfb xdotool; do
  grep -qx "$p" <<<"$run_set" && { echo "FAIL: the run command installs the test tool $p" >&2; fail=1; }
  grep -qx "$p" <<<"$test_set" || { echo "FAIL: the test command does not install $p" >&2; fail=1; }
done
[ "$fail" -eq 0 ] || exit 1
echo "install sets check passed: run command $(wc -l <<<"$run_set") packages, test command $(wc -l <<<"$test_set")"
