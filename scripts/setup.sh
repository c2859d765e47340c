#!/usr/bin/env bash
# Installs what the build, the launcher and the tests need, and nothing that is
# already there. Safe to run again: with everything present it only checks.
#   scripts/setup.sh           what the build and scripts/test.sh need
#   scripts/setup.sh thread    also what scripts/sanitize.sh thread needs: the
#                              tools to unpack Debian's source packages and a
#                              deb-src entry to fetch them from
#   scripts/setup.sh format    also what scripts/format.sh needs
set -euo pipefail
extra="${1:-}"

packages=(
  cmake ninja-build pkg-config g++ git ca-certificates
  librust-blake3-dev b3sum
  libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth imagemagick
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libsodium-dev libtbb-dev
  libfmt-dev libhowardhinnant-date-dev libcpp-httplib-dev uuid-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xdg-utils procps
  ntfs-3g  # a test mounts an NTFS image: a game folder on a disk without Unix modes
  gstreamer1.0-plugins-good gstreamer1.0-libav
)
if [[ "$extra" == thread ]]; then packages+=(dpkg-dev); fi
if [[ "$extra" == format ]]; then packages+=(clang-format); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
updated=0

# Debian's sources for the suites its packages come from, so that a library
# can be rebuilt from the very version installed (apt-get source).
deb_src=/etc/apt/sources.list.d/pelmo-deb-src.sources
if [[ "$extra" == thread && ! -f "$deb_src" ]] &&
   ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "setup: adding Debian's $codename sources to apt"
  "${sudo_cmd[@]}" tee "$deb_src" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${sudo_cmd[@]}" apt-get update -q
  updated=1
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if ((!updated)); then "${sudo_cmd[@]}" apt-get update -q; fi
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
