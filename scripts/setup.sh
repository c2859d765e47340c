#!/usr/bin/env bash
# Installs what the build, the launcher and the tests need, and nothing that is
# already there. Safe to run again: with everything present it only checks.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ git ca-certificates
  librust-blake3-dev b3sum
  libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth imagemagick
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libsodium-dev libtbb-dev
  libfmt-dev libhowardhinnant-date-dev libcpp-httplib-dev uuid-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xdg-utils procps
  gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f "$root/frontend/package-lock.json" ]]; then
  stamp="$root/frontend/node_modules/.setup-stamp"
  if [[ ! -f "$stamp" || "$root/frontend/package-lock.json" -nt "$stamp" ]]; then
    (cd "$root/frontend" && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
fi
