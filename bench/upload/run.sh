#!/usr/bin/env bash
# An 8 MiB image upload through the command table beside a bare read + Base64
# + POST, against the development service run as its own process.
# Target: at most 1.5x on time and on peak memory growth.
# Usage: bench/upload/run.sh [build dir]   (RUNS=N)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" upload_bench pelmo-dev-service >/dev/null
out=$(mktemp)
"$build/devservice/pelmo-dev-service" >"$out" &
service=$!
trap 'kill "$service" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [ -s "$out" ] && break
  sleep 0.1
done
"$build/bench/upload/upload_bench" "$(head -n1 "$out")" "${RUNS:-9}"
