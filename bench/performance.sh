#!/usr/bin/env bash
# Writes docs/performance.md from one run of the peer comparison
# (nolcnv_peer --markdown) on this machine, naming the machine, the build
# and the commands that reproduce it. With --instructions, callgrind's
# instruction counts (bench/instructions.sh, a few minutes more) join the
# target table. The explanation of the numbers is docs/performance-notes.md.
# Usage: bench/performance.sh [--instructions] [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
instructions=0
if [ "${1:-}" = --instructions ]; then
  instructions=1
  shift
fi
# The peers (OpenCV, libvips) and callgrind: installed as root, else named.
"$root/tools/install-deps.sh" bench || exit 1
build=$(cd "${1:-$root/build}" && pwd)
out=$root/docs/performance.md
peer=$build/bench/nolcnv_peer
[ -x "$peer" ] || { echo "no $peer: make a Release build first" >&2; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
build_type=$(cache_value CMAKE_BUILD_TYPE)
[ "$build_type" = Release ] || { echo "$build is a '$build_type' build, not Release" >&2; exit 1; }

# Other work on the machine moves the times: say how busy it was.
load=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peer_args=(--markdown)
if [ "$instructions" = 1 ]; then
  echo "counting instructions (bench/instructions.sh)..." >&2
  "$root/bench/instructions.sh" "$build" 512 "$work/counts.txt" >/dev/null
  peer_args+=(--instructions "$work/counts.txt")
fi
echo "timing (nolcnv_peer ${peer_args[*]})..." >&2
"$peer" "${peer_args[@]}" --scaling-csv "$work/scaling.csv" >"$work/peer.md"
# The scaling plot from the same run, where matplotlib is installed.
if /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  /usr/bin/python3 "$root/bench/plot_scaling.py" "$work/scaling.csv" "$root/docs/scaling.png"
fi

# The GStreamer element in a pipeline, where it was built: frames per second
# at one thread and at every CPU.
soak=$build/gst/tests/gst_pipeline_soak
if [ -x "$soak" ]; then
  echo "timing the GStreamer element (gst_pipeline_soak)..." >&2
  for run in "grey GRAY8" "pseudo BGRx" "colour BGR"; do
    read -r mode format <<<"$run"
    for threads in 1 0; do
      GST_PLUGIN_PATH=$build/gst GST_PLUGIN_SYSTEM_PATH_1_0=$build/gst/tests/system-plugins \
        GST_REGISTRY=$work/registry.bin GST_REGISTRY_FORK=no \
        "$soak" --frames 300 --size 2048x2048 --mode "$mode" --format "$format" \
        --threads "$threads" >>"$work/gst.txt" 2>&1 || echo "($mode $format threads $threads failed)" >>"$work/gst.txt"
    done
  done
fi

lscpu_value() { lscpu 2>/dev/null | sed -n "s/^$1: *//p" | head -n 1; }
cpu=$(lscpu_value 'Model name')
[ -n "$cpu" ] || cpu=$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)
family=$(lscpu_value 'CPU family')
model=$(lscpu_value 'Model')
l2=$(lscpu_value 'L2 cache')
l3=$(lscpu_value 'L3 cache')
compiler="$("$(cache_value CMAKE_CXX_COMPILER)" --version | head -n 1)"
opencv=$(pkg-config --modversion opencv4 2>/dev/null || true)
[ -n "$(cache_value OpenCV_DIR | grep -v NOTFOUND)" ] || opencv="not found (its rows skipped)"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit="$commit (with uncommitted changes)"
reproduce_instructions=""
[ "$instructions" = 1 ] && reproduce_instructions=" --instructions"

{
  echo "# Performance"
  echo
  echo "Written by \`bench/performance.sh$reproduce_instructions\` from one run of"
  echo "\`nolcnv_peer\`; every ratio below compares times of that one run. How the"
  echo "kernels are made fast, and how to read these tables:"
  echo "[performance-notes.md](performance-notes.md)."
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| date | $(date -u '+%Y-%m-%d %H:%M UTC') |"
  echo "| CPU | $cpu${family:+ (family $family, model $model)} |"
  echo "| cores | $(nproc --all) online, caches L2 ${l2:-?}, L3 ${l3:-?} |"
  echo "| load average | $load (1, 5, 15 minutes) when the run started |"
  echo "| kernel | $(uname -sr) |"
  echo "| compiler | $compiler |"
  echo "| build | $build_type, commit $commit |"
  echo "| OpenCV | ${opencv:-unknown} |"
  echo
  echo "Reproduce, from the top of the tree:"
  echo
  echo "    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j 6"
  if [ "$instructions" = 1 ]; then
    echo "    bench/instructions.sh build 512 counts.txt     # valgrind"
    echo "    build/bench/nolcnv_peer --markdown --instructions counts.txt"
  else
    echo "    build/bench/nolcnv_peer --markdown"
  fi
  echo
  echo "or \`bench/performance.sh$reproduce_instructions\`, which runs the same and rewrites this page."
  echo
  echo "Elsewhere: the scaling plot of this run, [scaling.png](scaling.png); the"
  echo "gradient-corrected demosaic's quality and speed, [demosaic.md](demosaic.md)"
  echo "(\`bench/demosaic_quality.py\`, \`nolcnv_bench --benchmark_filter='Hq|Bilinear|OpenCvEdgeAware'\`); the"
  echo "GStreamer element's frames per second, [gstreamer.md](gstreamer.md); the"
  echo "converter's PNG writer, \`nolcnv_png_bench\`."
  echo
  if [ -f "$work/gst.txt" ]; then
    echo "## The GStreamer element"
    echo
    echo "\`gst_pipeline_soak\` (appsrc of one 2048x2048 12-bit frame, \`nolcnvconvert\`,"
    echo "fakesink), 300 frames each, threads 1 and 0 (every CPU):"
    echo
    sed 's/^/    /' "$work/gst.txt"
    echo
  fi
  echo "## What each instruction set gains"
  echo
  echo "From the one-thread table below (2048x2048, warm): each set's time against"
  echo "the set below it, for the conversions that have forms of several sets; the"
  echo "same bytes come out of every set (\`nolcnv_set_isa_limit\`,"
  echo "\`nolcnv-convert --isa\`). Below 1.00 is a gain."
  echo
  echo "| conversion | sse2 / scalar | avx2 / sse2 | avx512 / avx2 | avx512 / scalar |"
  echo "|---|---:|---:|---:|---:|"
  # Rows of the one-thread table: | name | avx512 warm | avx512 cold | avx2 | sse2 | scalar | ...
  awk -F'|' '/^\| conversion \| ns avx512 warm/ { on = 1; next }
    on && !/^\|/ { on = 0 }
    on && $2 !~ /---/ && $2 !~ /convert_set/ {
      name = $2; gsub(/ /, "", name)
      a512 = $3 + 0; a2 = $5 + 0; s2 = $6 + 0; sc = $7 + 0
      if (sc > 0 && s2 > 0 && a2 > 0 && a512 > 0)
        printf "| %s | %.2f | %.2f | %.2f | %.2f |\n", name, s2 / sc, a2 / s2, a512 / a2, a512 / sc
    }' "$work/peer.md"
  echo
  echo "## Output of nolcnv_peer"
  echo
  # Its text lines as paragraphs, its tables as they are.
  awk 'prev != "" && (/^\|/ != (prev ~ /^\|/)) { print "" } { print; prev = $0 }' "$work/peer.md"
} >"$out"
echo "wrote $out" >&2
