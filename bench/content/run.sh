#!/usr/bin/env bash
# get_launcher_news of the 2,000-item news fixture through the command table,
# beside a bare GET on the same transport plus nlohmann parse and dump.
# Target: at most 1.2x. Usage: bench/content/run.sh [build dir]   (RUNS=N)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" content_bench >/dev/null
exec "$build/bench/content/content_bench" "${RUNS:-41}"
