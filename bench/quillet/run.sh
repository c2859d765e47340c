#!/usr/bin/env bash
# quillet's speed beside references, with the page cache warm:
#   full scan (no cache) of ~1,200 files of 4 KiB..8 MiB (log-uniform) and two
#   of 256 MiB, against b3sum (with and without --no-mmap) and against a floor
#   of ours (one thread per processor, next file, 1 MiB positional reads);
#   unchanged rescan of a 50,000-file folder against find -printf '%s %T@\n'.
# Targets: full scan <= 0.5x the faster b3sum and <= 2x the floor; rescan
# <= 2x the find walk. Usage: bench/quillet/run.sh [build dir]
set -euo pipefail
default_runs=7
source "$(dirname "$0")/common.sh"

echo "processors: $(nproc)"
echo "generating the full-scan folder..."
"$tool" generate "$work/full" 1 1200 4096 8388600 2 268435456
mapfile -t files <"$work/full/files.list"
cat "${files[@]}" >/dev/null  # warm the page cache

t_quillet=$(best_ms "$quillet" --client-dir "$work/full/client" --manifest "$work/full/manifest.json" \
  --output "$work/full/result.json")
"$quillet" --client-dir "$work/full/client" --manifest "$work/full/manifest.json" --output "$work/full/result.json"
grep -q '"healthyFiles":1202,' "$work/full/result.json" || { echo "full scan is not healthy" >&2; exit 1; }
t_b3sum=$(best_ms b3sum "${files[@]}")
t_b3sum_nommap=$(best_ms b3sum --no-mmap "${files[@]}")
t_floor=$(best_ms "$tool" floor "$work/full/files.list")
faster_b3sum=$(awk -v a="$t_b3sum" -v b="$t_b3sum_nommap" 'BEGIN { print (a < b ? a : b) }')

echo "generating the 50,000-file folder..."
"$tool" generate "$work/many" 2 50000 0 4096
"$quillet" --client-dir "$work/many/client" --manifest "$work/many/manifest.json" \
  --cache "$work/many/hash-cache.json" --output "$work/many/result.json"
find "$work/many/client" -printf '%s %T@\n' >/dev/null
t_rescan=$(best_ms "$quillet" --client-dir "$work/many/client" --manifest "$work/many/manifest.json" \
  --cache "$work/many/hash-cache.json" --output "$work/many/result.json")
grep -q '"cacheHitFiles":50000,' "$work/many/result.json" || { echo "rescan missed its cache" >&2; exit 1; }
t_find=$(best_ms find "$work/many/client" -printf '%s %T@\n')

echo
printf '%-44s %10s\n' "full scan, 1,202 files (best of $runs)" "ms"
printf '%-44s %10s\n' "  quillet (no cache)" "$t_quillet"
printf '%-44s %10s\n' "  b3sum (mmap, threaded)" "$t_b3sum"
printf '%-44s %10s\n' "  b3sum --no-mmap" "$t_b3sum_nommap"
printf '%-44s %10s\n' "  floor (thread per processor, 1 MiB pread)" "$t_floor"
printf '%-44s %10s\n' "unchanged rescan, 50,000 files" ""
printf '%-44s %10s\n' "  quillet (fast path)" "$t_rescan"
printf '%-44s %10s\n' "  find -printf '%s %T@\\n'" "$t_find"
echo
echo "quillet / faster b3sum: $(ratio "$t_quillet" "$faster_b3sum")  (target <= 0.50)"
echo "quillet / floor:        $(ratio "$t_quillet" "$t_floor")  (target <= 2.00)"
echo "rescan / find:          $(ratio "$t_rescan" "$t_find")  (target <= 2.00)"
