#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration
# and the page tests in the real window under a virtual display), then the
# sanitized stage: the test programs that need no window, built again with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, the
# asan-ubsan preset), with the programs they start sanitized too; a
# sanitizer report in the project's code fails the run.
#   PELMO_SANITIZED=0 scripts/test.sh    the plain run only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELMO_BUILD_DIR:-$root/build}"
asan="${PELMO_ASAN_BUILD_DIR:-$root/build-asan}"
sanitized="${PELMO_SANITIZED:-1}"
"$root/scripts/build.sh"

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

status=0
(cd "$build" && ctest --output-on-failure --timeout 900 -j "$(cpus)") || status=$?

if [[ "$sanitized" == 1 ]]; then
  # The window's tests stay out: on CI's two cores they would add minutes,
  # spent mostly in GTK and WebKit, which are not instrumented (built in
  # build-asan, ctest there runs them sanitized with leak checks off). The
  # page's own tests run no code of ours in C++. The page is embedded as the
  # plain build built it.
  suites=(unit_tests quillet_tests page_assets_test)
  # unit_tests runs as shards (unit_tests.0, unit_tests.1, ...).
  filter='^(unit_tests\.[0-9]+|quillet_tests|page_assets_test)$'
  if [[ ! -f "$asan/build.ninja" ]]; then
    cmake -S "$root" -B "$asan" --preset asan-ubsan -DPELMO_PAGE_FROM="$build" >/dev/null
  fi
  reports="$asan/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  if cmake --build "$asan" --target "${suites[@]}" -- -k 0; then
    (cd "$asan" && ctest --output-on-failure --timeout 900 -j "$(cpus)" -R "$filter") || status=$?
  else
    status=1
  fi
  "$root/scripts/sanitizer-reports.sh" "$reports" || status=1
fi
exit "$status"
