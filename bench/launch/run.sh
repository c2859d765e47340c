#!/usr/bin/env bash
# 200 launch/stop cycles of the fake game through the launcher's launch and
# stop path beside a bare spawn + terminate + wait of the same program:
# median and p99 of a cycle; target median at most 2x the bare one; no
# zombie left behind. Then the check of a 100 MB program with and without a
# plan held, beside b3sum of the same file.
# Usage: bench/launch/run.sh [build dir]   (CYCLES=N, default 200; RUNS=N, default 9)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" launch_bench judged_program_bench >/dev/null
"$build/bench/launch/launch_bench" "${CYCLES:-200}"
exec "$build/bench/launch/judged_program_bench" "${RUNS:-9}"
