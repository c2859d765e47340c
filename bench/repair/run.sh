#!/usr/bin/env bash
# The repair's download stage and the whole apply (a forced full repair of an
# empty folder: downloads, checks, placing, cache and cleanup) on a release of
# FILES files of 1 to MAX_MIB MiB served by the development service on
# loopback, beside `aria2c -j 4 -x 1 --file-allocation=none` and four
# parallel `curl -o /dev/null` (the server's ceiling) on the same blobs.
# Target: the download stage at least 0.9 times aria2c's rate.
# Usage: bench/repair/run.sh [build dir]   (FILES=N, default 200; MAX_MIB=M, default 64)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
if ! command -v aria2c >/dev/null 2>&1; then
  sudo_cmd=""
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get install -y aria2 >/dev/null
fi
ninja -C "$build" repair_bench >/dev/null
exec "$build/bench/repair/repair_bench" "${FILES:-200}" "${MAX_MIB:-64}"
