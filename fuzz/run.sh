#!/usr/bin/env bash
# Builds the record reader's fuzz target with clang's libFuzzer and runs it.
# Usage: fuzz/run.sh [seconds]   (default 600). Not part of the test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
out="$root/build-fuzz"
mkdir -p "$out" "$root/fuzz/corpus-run"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$root/src" "$root/fuzz/record_text_fuzz.cc" "$root"/common/json/*.cc "$root"/common/base/utf8.cc \
  -o "$out/record_text_fuzz"
cp -n "$root"/fuzz/seeds/* "$root/fuzz/corpus-run/" 2>/dev/null || true
"$out/record_text_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -jobs="${FUZZ_JOBS:-1}" -workers="${FUZZ_JOBS:-1}" "$root/fuzz/corpus-run"
