#!/usr/bin/env bash
# A placer of a 50 MB file and two small ones (one of them new) SIGKILLed at
# 200 random moments: every target must hold its old or its new bytes (the
# new file: absent or new), and a run to the end must place all. The tally is
# printed beside the same kills of a naive in-place copy, which tears files
# within a few rounds.
# Usage: bench/placing/run.sh [build dir]   (ROUNDS=N, default 200)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" placing_bench >/dev/null
exec "$build/bench/placing/placing_bench" "${ROUNDS:-200}"
