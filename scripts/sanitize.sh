#!/usr/bin/env bash
# Builds the launcher's and the hasher's test programs with ThreadSanitizer
# into a folder of their own and runs them, shuffled, three times over. On
# demand, not part of scripts/test.sh (which runs the AddressSanitizer +
# UndefinedBehaviorSanitizer build).
#   scripts/sanitize.sh thread    in build-tsan/ (PELMO_TSAN_BUILD_DIR)
#
# Debian's libtbb is not instrumented, so ThreadSanitizer would not see its
# hand-offs between threads and would report races on everything passed
# through a work pool: the same oneTBB version is built from Debian's source
# package with TBB_SANITIZE=thread and the tests link that one.
# Fails when a test fails or when ThreadSanitizer reports anything in a
# program of ours or in a child it started (reports land in
# build-tsan/sanitizer-reports/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind="${1:-}"
if [[ "$kind" != thread ]]; then
  echo "usage: scripts/sanitize.sh thread" >&2
  exit 2
fi
"$root/scripts/setup.sh" thread
build="${PELMO_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${PELMO_JOBS:-$(nproc)}"

# --- oneTBB, instrumented -------------------------------------------------
tbb="$build/onetbb"
if [[ ! -f "$tbb/install/lib/cmake/TBB/TBBConfig.cmake" ]]; then
  version=$(dpkg-query -W -f='${Version}' libtbb-dev)
  rm -rf "$tbb"
  mkdir -p "$tbb"
  # The installed version if the archive still has it, else the suite's own.
  (cd "$tbb" && { apt-get source -q "onetbb=$version" || apt-get source -q onetbb; })
  src=$(find "$tbb" -mindepth 1 -maxdepth 1 -type d -name 'onetbb-*' | head -n 1)
  cmake -S "$src" -B "$tbb/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTBB_SANITIZE=thread -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF \
    -DCMAKE_INSTALL_PREFIX="$tbb/install" -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$tbb/build" -j "$jobs"
  cmake --install "$tbb/build"
fi

# --- the test programs ----------------------------------------------------
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" --preset tsan -DTBB_DIR="$tbb/install/lib/cmake/TBB"
fi
cmake --build "$build" -j "$jobs" --target unit_tests quillet_tests

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
(cd "$build" && GTEST_SHUFFLE=1 GTEST_REPEAT=3 \
  ctest --output-on-failure --timeout 3600 -j "$jobs" -L '^sanitized$') || status=$?
"$root/scripts/sanitizer-reports.sh" "$reports" || status=1
exit "$status"
