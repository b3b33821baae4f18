#!/usr/bin/env bash
# Instructions per pixel (per level for convert_set and pow) of one call of
# each conversion, counted by callgrind around just that call, in every
# kernel form. Counts repeat exactly from run to run, unlike times on a
# shared machine.
# Usage: bench/instructions.sh [BUILD_DIR] [SIDE] [COUNTS_FILE]
#   defaults: build, 512, none. The frame is SIDE x SIDE 12-bit samples; 512
#   keeps the whole run to a few minutes, and counts per pixel hardly depend
#   on the size. COUNTS_FILE receives "name form count-per-unit" lines for
#   nolcnv_peer --instructions.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
side=${2:-512}
counts=${3:-}
peer=$build/bench/nolcnv_peer
[ -x "$peer" ] || { echo "no $peer: build the project first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
forms=(avx2 sse2 scalar)

# One call of NAME in form ISA; leaves "units instructions" in a file.
count() {
  local name=$1 isa=$2 key=${1//\//_}.$2
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/$key.cg" \
    "$peer" --once "$name" --isa "$isa" --size "$side" >"$work/$key.units" 2>"$work/$key.log" \
    || { echo "callgrind failed on $name ($isa), see:" >&2; cat "$work/$key.log" >&2; return 1; }
  echo "$(awk '{print $2}' "$work/$key.units") $(awk '/^totals:/ {print $2}' "$work/$key.cg")" \
    >"$work/$key.count"
}

mapfile -t entries < <("$peer" --list)
running=0
for entry in "${entries[@]}"; do
  read -r name kind <<<"$entry"
  for isa in "${forms[@]}"; do
    [ "$kind" = library ] || [ "$isa" = avx2 ] || continue
    count "$name" "$isa" &
    running=$((running + 1))
    if [ "$running" -ge 4 ]; then wait -n; running=$((running - 1)); fi
  done
done
wait

echo "Instructions per unit (pixel; level for convert_set and pow), one call, ${side}x${side} frame"
echo "(kernel forms up to $(awk '{print $4}' "$work/$(ls "$work" | grep -m1 '\.units$')"))"
printf '%-28s %10s %10s %10s\n' conversion "${forms[@]}"
[ -z "$counts" ] || : >"$counts"
for entry in "${entries[@]}"; do
  read -r name kind <<<"$entry"
  printf '%-28s' "$name"
  for isa in "${forms[@]}"; do
    f=$work/${name//\//_}.$isa.count
    if [ -f "$f" ]; then
      awk '{printf " %10.2f", $2 / $1}' "$f"
      [ -z "$counts" ] || awk -v n="$name" -v i="$isa" '{printf "%s %s %.3f\n", n, i, $2 / $1}' "$f" >>"$counts"
    else
      printf ' %10s' -
    fi
  done
  echo
done
echo "(memcpy: one count per byte moved, as callgrind counts each step of a repeated move)"
