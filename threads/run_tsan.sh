#!/usr/bin/env bash
# Builds the thread pool and its tests, and the grey and pseudo-colour
# parallel forms' tests, with ThreadSanitizer in build-tsan and runs them;
# any report fails the run.
# Usage: threads/run_tsan.sh [BUILD_DIR]   (default: build-tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tsan}
jobs=${NOLCNV_JOBS:-8}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLCNV_SANITIZE_THREAD=ON \
  -DNOLCNV_BUILD_BENCH=OFF -DNOLCNV_BUILD_TOOLS=OFF -DNOLCNV_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target nolcnv_threads threads_run_test threads_lifetime_test \
  threads_fork_test threads_exports_test threads_c_header render_rows_test colour_rows_test \
  white_balance_par_test par_runner_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Only these tests are built here: the pool's, in its test directory, and
# the parallel conversions' (bands on the pool and on threads of their own).
ctest --test-dir "$build/tests/threads" -j "$jobs" --output-on-failure
ctest --test-dir "$build/tests" -R '^(RenderPar|ColourPar|HostileRunner|[A-Za-z/]*WhiteBalanceBands)\.' -j "$jobs" \
  --output-on-failure
