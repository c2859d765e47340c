#!/usr/bin/env bash
# The game module's pipe served by the launcher beside a bare SEQPACKET echo
# server: 1,000 exchanges from 50 concurrent clients, p50 and p99, none
# unanswered; then the same with 20 silent clients reconnecting throughout.
# Targets: p99 at most 2x the echo's; with the silent clients within 1.2x.
# Usage: bench/pipe/run.sh [build dir]   (RUNS=N rounds, default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" pipe_bench >/dev/null
exec "$build/bench/pipe/pipe_bench" "${RUNS:-5}"
