#!/usr/bin/env bash
# The page's process (WebKitWebProcess with all its threads) during a game
# session, beside the bare GTK + WebKitGTK page of bench/startup, under Xvfb:
# its CPU in cores on the sign-in page, the main page and the main page while
# the fake game runs. Target: the game session within 0.2 of a core of the
# bare page.
# Usage: bench/game_session/run.sh [build dir]   (SECONDS_EACH=N, default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" pelmo-ruvo fake_game startup_bare game_session_bench >/dev/null
exec "$build/bench/game_session/game_session_bench" "$build/bench/startup/startup_bare" \
  "$build/tests/fake_game" "${SECONDS_EACH:-30}"
