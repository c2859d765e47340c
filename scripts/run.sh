#!/usr/bin/env bash
# Installs what is missing, builds the programs it starts (run_programs in
# CMakeLists.txt), and runs the launcher. Arguments are passed on to it.
#
# The security service is the one LAUNCHER_SECURITY_API_BASE_URL or
# SECURITY_API_BASE_URL names; when neither is set, our development service
# is started on 127.0.0.1 (PELMO_DEV_SERVICE_PORT, default: a free port) and
# stopped when the launcher exits. Without a display the launcher runs under
# a virtual one (xvfb-run). Without RUVO_GAME_WORKING_DIR (or
# RUVO_GAME_DIRECTORY) the game folder is a demo one with the fake game.
#
# For the development service started here:
#   PELMO_DEMO_RELEASE=1                   publishes a demo client release
#                                          (the fake game and a few data files
#                                          the demo game folder lacks), so the
#                                          client check finds work to repair
#   PELMO_DEV_MINIMUM_LAUNCHER_VERSION=V   the update channel asks launchers
#                                          below V to install the development
#                                          installer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" run_programs
build="${PELMO_BUILD_DIR:-$root/build}"
launcher="$build/src/pelmo-ruvo"

service_pid=
service_out=
launcher_pid=
launcher_group=
cleanup() {
  if [[ -n $launcher_pid ]]; then
    # Under xvfb-run the launcher and its X server form a group of their own.
    if [[ -n $launcher_group ]]; then
      kill -- "-$launcher_pid" 2>/dev/null || true
    else
      kill "$launcher_pid" 2>/dev/null || true
    fi
  fi
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [[ -n $service_out ]]; then rm -f "$service_out"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ -z ${LAUNCHER_SECURITY_API_BASE_URL+set} && -z ${SECURITY_API_BASE_URL+set} ]]; then
  service_args=(--port "${PELMO_DEV_SERVICE_PORT:-0}")
  if [[ ${PELMO_DEMO_RELEASE:-0} == 1 ]]; then
    release="$build/demo-release"
    for bin in bin64 bin32; do
      mkdir -p "$release/$bin"
      cp "$build/tests/fake_game" "$release/$bin/RUVO.bin"
    done
    mkdir -p "$release/data"
    for n in 1 2 3; do
      [[ -f $release/data/world-$n.pak ]] || head -c $((n * 8 * 1024 * 1024)) /dev/urandom >"$release/data/world-$n.pak"
    done
    service_args+=(--release-folder "$release")
    echo "run: demo client release from $release"
  fi
  if [[ -n ${PELMO_DEV_MINIMUM_LAUNCHER_VERSION:-} ]]; then
    service_args+=(--minimum-launcher-version "$PELMO_DEV_MINIMUM_LAUNCHER_VERSION")
  fi
  service_out=$(mktemp "${TMPDIR:-/tmp}/pelmo-dev-service.XXXXXX")
  "$build/devservice/pelmo-dev-service" "${service_args[@]}" >"$service_out" &
  service_pid=$!
  base_url=
  for _ in $(seq 1 100); do
    base_url=$(head -n 1 "$service_out")
    if [[ -n $base_url ]]; then break; fi
    if ! kill -0 "$service_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [[ -z $base_url ]]; then
    echo "run: the development security service did not start" >&2
    exit 1
  fi
  echo "run: development security service at $base_url"
  export LAUNCHER_SECURITY_API_BASE_URL=$base_url
fi

# With no game folder configured, a demo folder in the build folder whose
# client (bin64/RUVO.bin and bin32/RUVO.bin) is the fake game of the tests,
# acting as the game's module too (it reports to the launcher's pipe).
if [[ -z ${RUVO_GAME_WORKING_DIR:-} && -z ${RUVO_GAME_DIRECTORY:-} ]]; then
  export FAKE_GAME_MODULE=1
  demo="$build/demo-game"
  for bin in bin64 bin32; do
    mkdir -p "$demo/$bin"
    cp "$build/tests/fake_game" "$demo/$bin/RUVO.bin"
  done
  export RUVO_GAME_WORKING_DIR=$demo
  echo "run: demo game folder $demo"
fi

# In the background and waited for, so that a signal to this script ends the
# launcher and the service too.
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  "$launcher" "$@" &
else
  echo "run: no display; running under Xvfb"
  setsid xvfb-run -a -s "-screen 0 1920x1080x24" "$launcher" "$@" &
  launcher_group=yes
fi
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
exit "$status"
