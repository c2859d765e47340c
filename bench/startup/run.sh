#!/usr/bin/env bash
# The launcher's start-up beside a bare GTK + WebKitGTK program showing one
# static page, under Xvfb: median time from process start to the page's
# first frame, and the memory (RSS and PSS) of the program with its WebKit
# processes, the launcher at its sign-in page and at its main page. Targets:
# a first paint at most 1.2x the bare program's, PSS at most 1.5x.
# Usage: bench/startup/run.sh [build dir]   (RUNS=N, default 9)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" pelmo-ruvo pelmo-ruvo-headless pelmo-dev-service startup_bare startup_bench >/dev/null
exec "$build/bench/startup/startup_bench" "$build/src/pelmo-ruvo" "$build/bench/startup/startup_bare" \
  "$build/bin/pelmo-ruvo-headless" "$build/devservice/pelmo-dev-service" "${RUNS:-9}"
