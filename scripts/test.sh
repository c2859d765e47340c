#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration
# and the page tests in the real window under a virtual display), then runs
# the same test programs again built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, the asan-ubsan preset), and fails
# on a sanitizer report in the project's code.
#   PELMO_SANITIZED=0 scripts/test.sh    the plain run only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELMO_BUILD_DIR:-$root/build}"
asan="${PELMO_ASAN_BUILD_DIR:-$root/build-asan}"
sanitized="${PELMO_SANITIZED:-1}"

"$root/scripts/build.sh"
if [[ "$sanitized" == 1 ]]; then
  if [[ ! -f "$asan/build.ninja" ]]; then
    cmake -S "$root" -B "$asan" --preset asan-ubsan >/dev/null
  fi
  cmake --build "$asan" -- -k 0
fi

status=0
(cd "$build" && ctest --output-on-failure --timeout 900 -j "$(nproc)") || status=$?

if [[ "$sanitized" == 1 ]]; then
  # The page's own tests run no code of ours in C++: once is enough.
  reports="$asan/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  (cd "$asan" && ctest --output-on-failure --timeout 900 -j "$(nproc)" -E '^page_tests$') || status=$?
  "$root/scripts/sanitizer-reports.sh" "$reports" || status=1
fi
exit "$status"
