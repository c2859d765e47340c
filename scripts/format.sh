#!/usr/bin/env bash
# Gives the native code its one formatting, the one .clang-format describes:
# every C and C++ file that git knows of.
#   scripts/format.sh          rewrites the files that differ from it
#   scripts/format.sh --check  rewrites nothing; names each file that differs
#                              and fails if one does
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode="${1:-}"
if [[ -n "$mode" && "$mode" != --check ]]; then
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi
"$root/scripts/setup.sh" format
cd "$root"
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.h' '*.cc' '*.cpp')
if ((${#files[@]} == 0)); then exit 0; fi
if [[ "$mode" == --check ]]; then
  different=()
  for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then different+=("$file"); fi
  done
  if ((${#different[@]})); then
    printf 'format: not formatted: %s\n' "${different[@]}" >&2
    echo "format: scripts/format.sh rewrites them" >&2
    exit 1
  fi
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
