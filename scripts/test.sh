#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration
# and the page tests in the real window under a virtual display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
build="${PELMO_BUILD_DIR:-$root/build}"
cd "$build"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
