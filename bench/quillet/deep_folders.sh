#!/usr/bin/env bash
# quillet's scan of a client of 2,000 files with a chain of 6,000 nested
# folders of 250-character names beside it (a path of 1.5 MB, each folder
# made below its parent's descriptor), beside the same scan of the client
# alone, the reference; and, to tell the chain's depth from its size, beside
# the client with the same 6,000 folders side by side. Full scan (no cache)
# and unchanged rescan (fast path), best of $RUNS, page cache warm.
# Target: the chain costs no more than the same folders side by side
# (chain / side by side <= 1.5), so that it costs its length, not its square.
# Usage: bench/quillet/deep_folders.sh [build dir]   (RUNS=N; QUILLET=another
# quillet program to time, e.g. one built from an older commit)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" quillet quillet_bench >/dev/null
quillet=${QUILLET:-$build/quillet/quillet}
tool=$build/bench/quillet/quillet_bench
runs=${RUNS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-deep.XXXXXX")
trap '"$tool" remove "$work"' EXIT

# Best of $runs wall-clock runs of a command, in milliseconds.
best_ms() {
  local best=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    local ms=$(( (end - start) / 1000 ))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "processors: $(nproc)"
"$tool" generate "$work/alone" 1 2000 1024 65536 >/dev/null
for layout in nested side-by-side; do
  cp -a "$work/alone" "$work/$layout"
  "$tool" folders "$work/$layout/client/screens" 6000 250 "$layout"
done

scan() {  # folder, then extra arguments
  local dir=$1
  shift
  "$quillet" --client-dir "$dir/client" --manifest "$dir/manifest.json" --output "$dir/result.json" "$@"
}
declare -A full rescan
for layout in alone side-by-side nested; do
  dir=$work/$layout
  full[$layout]=$(best_ms scan "$dir")
  grep -q '"healthyFiles":2000,' "$dir/result.json" || { echo "$layout: full scan is not healthy" >&2; exit 1; }
  scan "$dir" --cache "$dir/hash-cache.json"
  rescan[$layout]=$(best_ms scan "$dir" --cache "$dir/hash-cache.json")
  grep -q '"cacheHitFiles":2000,' "$dir/result.json" || { echo "$layout: rescan missed its cache" >&2; exit 1; }
done

echo
printf '%-52s %10s %10s\n' "2,000 files (best of $runs), ms" "full" "rescan"
printf '%-52s %10s %10s\n' "  client alone (reference)" "${full[alone]}" "${rescan[alone]}"
printf '%-52s %10s %10s\n' "  + 6,000 folders of 250 bytes side by side" "${full[side-by-side]}" "${rescan[side-by-side]}"
printf '%-52s %10s %10s\n' "  + a chain of 6,000 folders of 250 bytes" "${full[nested]}" "${rescan[nested]}"
echo
echo "chain / alone:        full $(ratio "${full[nested]}" "${full[alone]}"), rescan $(ratio "${rescan[nested]}" "${rescan[alone]}")"
echo "chain / side by side: full $(ratio "${full[nested]}" "${full[side-by-side]}"), rescan $(ratio "${rescan[nested]}" "${rescan[side-by-side]}")  (target <= 1.50)"
