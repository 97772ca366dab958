#!/usr/bin/env bash
# Installs what is missing, builds, starts the stand-in usage service on loopback, writes a
# sample database with the project's own code and converts it with `mirovell`. The consent
# question is yours to answer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh build

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target mirovell make_d3plot

work="$here/build/run/sample"
rm -rf "$work"
mkdir -p "$work/database" "$work/output" "$work/service"
chmod 700 "$work/service"

# The stand-in usage service: loopback only, its own certificate, stopped when this script ends.
python3 tools/usage-service/usage_service.py --env-file "$work/service/env" \
  --records "$work/service/records.jsonl" --state-dir "$work/service/state" --max-lifetime 3600 \
  >"$work/service/output.txt" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 150); do
  [ -s "$work/service/env" ] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service/output.txt" >&2; exit 1; }
  sleep 0.2
done
[ -s "$work/service/env" ] || { echo "run: the usage service did not start" >&2; exit 1; }
# shellcheck disable=SC1091
source "$work/service/env"

"$build/bench/make_d3plot" --out "$work/database" --nx 12 --ny 8 --nz 6 --solid-parts 3 --states 36 \
  --states-per-file 12 --root-states 0

"$build/console/mirovell" "$work/database/d3plot" -o "$work/output/sample"

echo
echo "HDF5 and XDMF files:"
ls -1 "$work/output"/* | sed 's/^/  /'
