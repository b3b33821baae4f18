#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded
# time: the palette loader for two thirds of the time given, the converter's
# frame reader and the camera-frame entry points for a third of it each,
# and the fast kernel forms against the plain ones for half of it (40 s,
# 20 s, 20 s and 30 s by default), so the whole suite stays short.
# Usage: tests/fuzz/run_fuzz.sh [seconds] [frame-seconds] [forms-seconds]
#                               [frame-entry-seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
palette_seconds=$(( seconds * 2 / 3 > 0 ? seconds * 2 / 3 : 1 ))
frame_seconds=${2:-$(( seconds / 3 > 0 ? seconds / 3 : 1 ))}
forms_seconds=${3:-$(( seconds / 2 > 0 ? seconds / 2 : 1 ))}
entry_seconds=${4:-$(( seconds / 3 > 0 ? seconds / 3 : 1 ))}
dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNOLCNV_FUZZ=ON -DNOLCNV_BUILD_TESTS=OFF -DNOLCNV_BUILD_BENCH=OFF
cmake --build "$dir" -j 4 --target palette_fuzz frame_fuzz forms_fuzz \
  frame_entry_fuzz

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Each fuzzer adds what it finds to its corpus: keep that in the build
# folder, seeded from the files kept in the tree.
corpus="$dir/palette-corpus"
mkdir -p "$corpus"
cp tests/fuzz/corpus/* "$corpus/"
"$dir/tests/fuzz/palette_fuzz" -max_total_time="$palette_seconds" -max_len=8192 \
  -artifact_prefix="$dir/" -print_final_stats=1 "$corpus"

# A reader that allocates what a header claims before seeing the data fails
# on the allocation limit.
corpus="$dir/frame-corpus"
mkdir -p "$corpus"
cp tests/fuzz/frame-corpus/* "$corpus/"
"$dir/tests/fuzz/frame_fuzz" -max_total_time="$frame_seconds" -max_len=4096 \
  -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -dict=tests/fuzz/frame.dict \
  -artifact_prefix="$dir/frame-" -print_final_stats=1 "$corpus"

# The input only picks the call; frames and tables come from a generator it
# seeds. The kept seeds are inputs that once failed.
corpus="$dir/forms-corpus"
mkdir -p "$corpus"
cp tests/fuzz/forms-corpus/* "$corpus/"
"$dir/tests/fuzz/forms_fuzz" -max_total_time="$forms_seconds" -max_len=4096 \
  -rss_limit_mb=2048 -timeout=20 -artifact_prefix="$dir/forms-" -print_final_stats=1 "$corpus"

# The input picks the call and holds the frame's bytes; the kept seeds
# cover each packing, long rows, several bands and the white balance.
corpus="$dir/frame-entry-corpus"
mkdir -p "$corpus"
cp tests/fuzz/frame-entry-corpus/* "$corpus/"
"$dir/tests/fuzz/frame_entry_fuzz" -max_total_time="$entry_seconds" -max_len=4096 \
  -rss_limit_mb=2048 -timeout=20 -dict=tests/fuzz/frame-entry.dict \
  -artifact_prefix="$dir/frame-entry-" -print_final_stats=1 "$corpus"
