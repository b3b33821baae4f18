#!/usr/bin/env bash
# Builds the palette loader fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for a bounded time.
# Usage: tests/fuzz/run_fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNOLCNV_FUZZ=ON -DNOLCNV_BUILD_TESTS=OFF -DNOLCNV_BUILD_BENCH=OFF
cmake --build "$dir" -j 4 --target palette_fuzz

# The fuzzer adds what it finds to its corpus: keep that in the build folder,
# seeded from the files kept in the tree.
corpus="$dir/palette-corpus"
mkdir -p "$corpus"
cp tests/fuzz/corpus/* "$corpus/"

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/tests/fuzz/palette_fuzz" -max_total_time="$seconds" -max_len=8192 \
  -artifact_prefix="$dir/" -print_final_stats=1 "$corpus"
