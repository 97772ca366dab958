#!/usr/bin/env bash
# Installs what is missing, builds the project twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds; then builds the reader's fuzz
# target with clang and fuzzes it for MIROVELL_FUZZ_SECONDS (90 by default).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$here/scripts/lsan.supp:print_suppressions=0

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
}

echo "== plain build =="
run_suite build/test-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (ASan + UBSan) =="
run_suite build/test-asan -DCMAKE_BUILD_TYPE=Debug -DMIROVELL_SANITIZE=ON
echo "== fuzz (clang, libFuzzer + ASan + UBSan) =="
cmake -S . -B build/test-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DMIROVELL_FUZZ=ON -DMIROVELL_FUZZ_SECONDS="${MIROVELL_FUZZ_SECONDS:-90}"
cmake --build build/test-fuzz -j "$jobs" --target mirovell_reader_fuzz mirovell_fuzz_seeds
ctest --test-dir build/test-fuzz -L fuzz --output-on-failure
