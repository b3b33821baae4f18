#!/usr/bin/env bash
# Builds and runs every test: a Release build and AddressSanitizer +
# UndefinedBehaviorSanitizer builds with gcc and with clang, each through
# ctest; then the Debug build, the fuzzers, the consumers and the Python
# binding.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

run_config() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== Release =="
run_config build -DCMAKE_BUILD_TYPE=Release
echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLCNV_SANITIZE=ON -DNOLCNV_BUILD_BENCH=OFF
echo "== The same sanitizers with clang, whose checks differ (pointer overflow, for one) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config build-sanitize-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLCNV_SANITIZE=ON \
  -DNOLCNV_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
echo "== Unoptimised (Debug) build of the library =="
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DNOLCNV_BUILD_TESTS=OFF -DNOLCNV_BUILD_BENCH=OFF \
  -DNOLCNV_BUILD_TOOLS=OFF
cmake --build build-debug -j "$jobs" --target nolcnv
echo "== Fuzzing: palette loader, the converter's frame reader, the fast kernel forms =="
tests/fuzz/run_fuzz.sh 60
echo "== Install and consumer builds =="
tests/consumer/run.sh build
echo "== Python binding =="
python/run_tests.sh build
