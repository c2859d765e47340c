#!/usr/bin/env bash
# The real window left open under Xvfb, first on the sign-in page, then
# signed in on the main page, each for MINUTES (default 30): how long the
# page answered scripts (one every 5 s, each with a 10 s time-out), how often
# the sign-in page's background video looped and whether it stood still, and
# the page process's CPU and memory (RSS) at the start and at the end.
# Usage: bench/soak/run.sh [build dir]   (MINUTES=N; PAGES="sign-in main")
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" pelmo-ruvo soak_bench >/dev/null || exit 1
status=0
for page in ${PAGES:-sign-in main}; do
  "$build/bench/soak/soak_bench" "$page" "${MINUTES:-30}" || status=1
done
exit $status
