#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/: every
# target, or the ones named.
#   scripts/build.sh [target ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="${PELMO_BUILD_DIR:-$root/build}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" --preset plain
fi
targets=()
if (($#)); then targets=(--target "$@"); fi
cmake --build "$build" "${targets[@]}" -- -k 0
