#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration
# and the page tests in the real window under a virtual display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
build="${PELMO_BUILD_DIR:-$root/build}"
cd "$build"
# The processors this run may use: a container's CPU quota can be far below
# the count of processors it sees, and the window flows time out when more
# of them run at once than the quota carries.
cpus() {
  local n quota period
  n=$(nproc)
  if read -r quota period 2>/dev/null </sys/fs/cgroup/cpu.max && [[ $quota != max ]]; then :
  elif read -r quota 2>/dev/null </sys/fs/cgroup/cpu/cpu.cfs_quota_us && ((quota > 0)) &&
    read -r period 2>/dev/null </sys/fs/cgroup/cpu/cpu.cfs_period_us; then :
  else
    quota=0
  fi
  if ((quota > 0 && period > 0)); then
    local allowed=$(((quota + period - 1) / period))
    ((allowed < n)) && n=$allowed
  fi
  echo "$n"
}
ctest --output-on-failure --timeout 900 -j "$(cpus)"
