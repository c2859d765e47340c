#!/usr/bin/env bash
# quillet's scan of a client of 2,000 files with a chain of 6,000 nested
# folders of 250-character names beside it (a path of 1.5 MB, each folder
# made below its parent's descriptor), beside the same scan of the client
# alone, the reference; and, to tell the chain's depth from its size, beside
# the client with the same 6,000 folders side by side. Full scan (no cache)
# and unchanged rescan (fast path), best of $RUNS, page cache warm.
# Target: chain / side by side <= 1.5. The chain is listed one folder after
# another (each is found only when the one above it is listed), the folders
# side by side in parallel; a walk that costs the square of the depth is
# hundreds of times over.
# Usage: bench/quillet/deep_folders.sh [build dir]   (RUNS=N; QUILLET=another
# quillet program to time, e.g. one built from an older commit)
set -euo pipefail
default_runs=5
source "$(dirname "$0")/common.sh"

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
