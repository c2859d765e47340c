# Sourced by the scripts of bench/quillet, which set $default_runs first:
# builds quillet and the helpers in the build folder ($1, else
# $PELMO_BUILD_DIR, else build/), picks the program to time ($QUILLET, else
# the build's), the number of runs to take the best of ($RUNS, else
# $default_runs) and a work folder removed at the end.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${PELMO_BUILD_DIR:-$root/build}}
ninja -C "$build" quillet quillet_bench >/dev/null
quillet=${QUILLET:-$build/quillet/quillet}
tool=$build/bench/quillet/quillet_bench
runs=${RUNS:-$default_runs}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
# Below descriptors, as no path reaches the end of a deep chain.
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
