#!/usr/bin/env bash
# Builds and runs every test: a Release build and AddressSanitizer +
# UndefinedBehaviorSanitizer builds with gcc and with clang, each through
# ctest; then the thread pool under ThreadSanitizer, the Debug build, the
# fuzzers, the consumers and the Python binding. One line per stage (name, PASS/FAIL, seconds), each stage's whole
# log in build-logs/; a failed stage shows its last lines, the stages after
# it still run, and the script exits non-zero after the summary.
set -uo pipefail
cd "$(dirname "$0")"
# NOLCNV_JOBS caps the parallel jobs (default: every core).
jobs=${NOLCNV_JOBS:-$(nproc 2>/dev/null || echo 2)}
logs=build-logs
tail_lines=60
mkdir -p "$logs"
passed=0
failed=0

ctest_config() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" &&
    cmake --build "$dir" -j "$jobs" &&
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

sanitized() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  "$@"
}

debug_library() {
  cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DNOLCNV_BUILD_TESTS=OFF \
    -DNOLCNV_BUILD_BENCH=OFF -DNOLCNV_BUILD_TOOLS=OFF &&
    cmake --build build-debug -j "$jobs" --target nolcnv
}

# stage NAME COMMAND...: runs COMMAND in a subshell, its output in
# build-logs/NAME.log.
stage() {
  local name=$1 log=$logs/$1.log start result
  shift
  start=$(date +%s.%N)
  if ("$@") >"$log" 2>&1; then
    result=PASS
    passed=$((passed + 1))
  else
    result=FAIL
    failed=$((failed + 1))
  fi
  printf '%-12s %s %7.1f s\n' "$name" "$result" "$(echo "$start $(date +%s.%N)" | awk '{print $2 - $1}')"
  # ctest's own result line, as CI logs have always shown it.
  grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true
  if [ "$result" = FAIL ]; then
    echo "---- last $tail_lines lines of $log ----"
    tail -n "$tail_lines" "$log"
    echo "----"
  fi
}

echo "test.sh: each stage's log is in $logs/"
stage release ctest_config build -DCMAKE_BUILD_TYPE=Release
stage asan-gcc sanitized ctest_config build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNOLCNV_SANITIZE=ON -DNOLCNV_BUILD_BENCH=OFF
# clang's sanitizers check other things (pointer overflow, for one).
stage asan-clang sanitized ctest_config build-sanitize-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNOLCNV_SANITIZE=ON -DNOLCNV_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# The thread pool, and conversions through it, under ThreadSanitizer.
stage tsan threads/run_tsan.sh
stage debug-build debug_library
# Palette loader, the converter's frame reader, the fast kernel forms.
stage fuzz tests/fuzz/run_fuzz.sh 60
stage consumer tests/consumer/run.sh build
stage python python/run_tests.sh build

echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
