#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
# The window's tests (the shell, the whole launcher driven through its page
# in the real window under a virtual display, the page's own tests) run in
# the plain build (build/). The unit and integration tests of the launcher
# and of quillet run in a build instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, the asan-ubsan preset), with the
# programs they start sanitized too, so a fault or a sanitizer report in our
# code fails them; the two builds are made side by side. The window's tests
# stay out of the sanitized build: GTK and WebKit, where they spend their
# time, are not instrumented.
#   PELMO_SANITIZED=0 scripts/test.sh    every test in the plain build only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELMO_BUILD_DIR:-$root/build}"
asan="${PELMO_ASAN_BUILD_DIR:-$root/build-asan}"
sanitized="${PELMO_SANITIZED:-1}"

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
jobs=$(($(cpus) + 1))

if [[ "$sanitized" != 1 ]]; then
  "$root/scripts/build.sh"
  cd "$build" && exec ctest --output-on-failure --timeout 900 -j "$(cpus)"
fi

"$root/scripts/setup.sh"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" --preset plain
fi
# The sanitized build embeds the page the plain build makes.
if [[ ! -f "$asan/build.ninja" ]]; then
  cmake -S "$root" -B "$asan" --preset asan-ubsan -DPELMO_PAGE_FROM="$build" >/dev/null
fi

# Both builds at once, so that neither's last long file or link leaves a
# processor idle. The sanitized one's output is shown when it is done.
status=0
asan_log="$asan/build.log"
cmake --build "$asan" --target unit_tests quillet_tests -- -k 0 -j "$jobs" >"$asan_log" 2>&1 &
asan_pid=$!
cmake --build "$build" --target window_tests -- -k 0 -j "$jobs" || status=$?
asan_status=0
wait "$asan_pid" || asan_status=$?
echo "--- the sanitized build (build-asan)"
cat "$asan_log"
if ((status == 0 && asan_status == 0)); then
  cmake --build "$asan" --target page_assets_test -- -k 0 || asan_status=$?
fi
((status == 0)) || exit "$status"

# The tests that run sanitized are labelled sanitized where they are made, and
# those of them that the plain run leaves to the sanitized one sanitized_only.
(cd "$build" && ctest --output-on-failure --timeout 900 -j "$(cpus)" -LE '^sanitized_only$') || status=$?

if ((asan_status != 0)); then exit 1; fi
reports="$asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
(cd "$asan" && ctest --output-on-failure --timeout 900 -j "$(cpus)" -L '^sanitized$') || status=$?
"$root/scripts/sanitizer-reports.sh" "$reports" || status=1
exit "$status"
