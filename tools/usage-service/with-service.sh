#!/usr/bin/env bash
# Runs a command while the stand-in usage service runs, with the service's five settings in the
# command's environment; stops the service afterwards and exits with the command's status.
#   tools/usage-service/with-service.sh [service options] -- command [arguments]
# Usage records go to $MIROVELL_USAGE_RECORDS when set (JSON lines), else to a temporary file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
service_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do service_args+=("$1"); shift; done
if [ $# -lt 2 ]; then
  echo "usage: $0 [service options] -- command [arguments]" >&2
  exit 2
fi
shift
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
python3 "$here/usage_service.py" --env-file "$work/service.env" \
  --records "${MIROVELL_USAGE_RECORDS:-$work/records.jsonl}" --max-lifetime 3600 \
  ${service_args[@]+"${service_args[@]}"} 2>"$work/service.log" &
pid=$!
for _ in $(seq 300); do
  [ -f "$work/service.env" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then cat "$work/service.log" >&2; exit 1; fi
  sleep 0.1
done
if [ ! -f "$work/service.env" ]; then
  echo "with-service: the usage service did not start" >&2
  cat "$work/service.log" >&2
  exit 1
fi
# shellcheck disable=SC1091
. "$work/service.env"
status=0
"$@" || status=$?
exit "$status"
