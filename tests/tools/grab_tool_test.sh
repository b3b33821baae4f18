#!/bin/sh
# nolcnv-grab against Aravis' fake GigE Vision camera on 127.0.0.1. Its
# frames change from one to the next (a ramp moving with the frame id), so
# the tool saves each raw buffer too (--raw) and every image it wrote must
# be, byte for byte, nolcnv-convert's image of that buffer in the format the
# camera sent. Exit 77 (skipped) where Aravis is missing.
# usage: grab_tool_test.sh NOLCNV_GRAB NOLCNV_CONVERT
grab=$1
convert=$2
if [ ! -x "$grab" ]; then
  echo "nolcnv-grab is not built: libaravis-0.8's development files were not found (Debian package libaravis-dev): skipped"
  exit 77
fi
command -v arv-fake-gv-camera-0.8 >/dev/null 2>&1 || {
  echo "no arv-fake-gv-camera-0.8 (Debian package aravis-tools): skipped"
  exit 77
}
dir=$(mktemp -d /tmp/nolcnv-grab-test.XXXXXX)
# Two fake cameras on one address take each other's packets: one that
# another run started is waited for (ctest's lock keeps this tree's own
# apart).
waited=0
while pgrep -f "arv-fake-gv-camera-0.8 -i 127.0.0.1" >/dev/null && [ $waited -lt 100 ]; do
  sleep 1
  waited=$((waited + 1))
done
timeout 150 arv-fake-gv-camera-0.8 -i 127.0.0.1 -s NOLCNV1 >"$dir/camera.log" 2>&1 &
camera=$!
trap 'kill "$camera" 2>/dev/null; wait "$camera" 2>/dev/null; rm -rf "$dir"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
# The camera answers once it is listening.
"$grab" --camera 127.0.0.1 --frames 1 --timeout 10 "$dir/first.bmp" 2>"$dir/first.err" ||
  { echo "FAIL: the fake camera does not answer: $(cat "$dir/first.err")"; exit 1; }

# NAME FORMAT OPTIONS EXTENSION: three frames, each against the converter's
# image of its raw buffer; NOTE: how --verbose must say it was converted.
check_grab() {
  name=$1 format=$2 options=$3 ext=$4 note=$5
  # shellcheck disable=SC2086
  "$grab" --camera 127.0.0.1 --frames 3 --verbose --pixel-format "$format" $options \
    --raw "$dir/$name-%d.raw" "$dir/$name-%03d.$ext" 2>"$dir/$name.err"
  rc=$?
  [ "$rc" = 0 ] || { fail "$name: status $rc: $(cat "$dir/$name.err")"; return; }
  for n in 0 1 2; do
    image=$dir/$name-00$n.$ext
    raw=$dir/$name-$n.raw
    [ -f "$image" ] && [ -f "$raw" ] || { fail "$name: frame $n not written"; continue; }
    line=$(grep -F "$image: " "$dir/$name.err")
    case $line in
      *"$format $note, stride 0, raw $raw"*) ;;
      *) fail "$name: frame $n: --verbose says '$line'" ;;
    esac
    size=$(echo "$line" | sed -n 's/^nolcnv-grab: [^ ]*: \([0-9]*\) x \([0-9]*\),.*/--width \1 --height \2/p')
    # shellcheck disable=SC2086
    "$convert" $size --pixel-format "$format" $options "$raw" "$dir/ref.$ext" 2>"$dir/convert.err" ||
      { fail "$name: frame $n: the converter refused its raw buffer"; continue; }
    cmp -s "$image" "$dir/ref.$ext" || fail "$name: frame $n differs from the converter's image of its buffer"
  done
}

check_grab mono16 Mono16 "--bits 16 --black 1000 --white 60000 --srgb --mirror" png "converted as it lies"
check_grab bayer-rg BayerRG8 "--mode colour24" png "converted as it lies"
check_grab bayer-gb BayerGB8 "--mode colour32 --demosaic bilinear --flip" bmp "converted as it lies"
check_grab mono8 Mono8 "--mode pseudo24 --auto --threads 1" bmp "converted as it lies"
check_grab bayer-bg BayerBG8 "--mode grey24 --bits 7" png "read as 16-bit words for --bits"
check_grab msb Mono16 "--msb --bits auto --mode grey32" png "read as 16-bit words for --msb"

# Buffers it cannot convert are reported by their format and skipped.
"$grab" --camera 127.0.0.1 --frames 2 --pixel-format RGB8 "$dir/rgb-%d.png" 2>"$dir/rgb.err"
rc=$?
[ "$rc" = 1 ] || fail "RGB8: status $rc"
[ "$(grep -c 'pixel format RGB8 (0x02180014) is not one the library converts: skipped' "$dir/rgb.err")" = 2 ] ||
  fail "RGB8: $(cat "$dir/rgb.err")"
"$grab" --camera 127.0.0.1 --frames 1 --pixel-format Mono8 --mode colour24 "$dir/mono-colour.png" 2>"$dir/mc.err"
rc=$?
[ "$rc" = 1 ] || fail "Mono8 in colour: status $rc"
grep -q "Mono8 is monochrome: mode colour24 needs a Bayer format: skipped" "$dir/mc.err" ||
  fail "Mono8 in colour: $(cat "$dir/mc.err")"
for f in "$dir"/rgb-*.png "$dir"/mono-colour*; do [ -e "$f" ] && fail "a skipped buffer left $f"; done

# Patterns are user input: one %d or %0Nd at most, nothing else after a %.
# Refused before any camera is asked.
for args in "--frames 2 $dir/u-%s.png" "--frames 2 $dir/u-%d-%d.png" "--frames 2 $dir/u-%5d.png" \
  "--frames 2 $dir/u-%.png" "--frames 2 $dir/u-%%d.png" "--frames 2 $dir/u-%0d.png" \
  "--frames 2 $dir/u-%n.png" "--frames 2 $dir/u.png" "--frames 1 $dir/u-%d.jpg" \
  "--frames 2 --raw $dir/u-%s.raw $dir/u-%d.png" "--frames 2 --raw $dir/u-%d.png $dir/u-%d.png" \
  "--frames 0 $dir/u-%d.png" "$dir/u-%d.png" "--frames 2 --timeout 0 $dir/u-%d.png" \
  "--frames 2 --phase 1 $dir/u-%d.png"; do
  # shellcheck disable=SC2086
  "$grab" --camera 127.0.0.2 $args 2>"$dir/refused.err"
  rc=$?
  [ "$rc" = 2 ] || fail "'$args': status $rc: $(cat "$dir/refused.err")"
  [ "$(wc -l <"$dir/refused.err")" = 1 ] || fail "'$args': $(cat "$dir/refused.err")"
done
for f in "$dir"/u-* "$dir"/u.png; do [ -e "$f" ] && fail "a refused pattern left $f"; done

# A camera that stops sending ends the grab at the first frame not in time,
# bounded by the timeout and by Aravis' retries to stop a camera that does
# not answer (status 124: neither bound held).
timeout 60 "$grab" --camera 127.0.0.1 --frames 100000 --timeout 1 "$dir/stall-%06d.bmp" 2>"$dir/stall.err" &
grabbing=$!
tries=0
until [ -f "$dir/stall-000001.bmp" ] || [ $tries -ge 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
sender=$(pgrep -P "$camera")
kill -STOP "$sender"
wait "$grabbing"
rc=$?
kill -CONT "$sender"
[ "$rc" = 1 ] || fail "a stalled camera: status $rc: $(cat "$dir/stall.err")"
grep -q "127.0.0.1: no frame within 1 s" "$dir/stall.err" || fail "a stalled camera: $(cat "$dir/stall.err")"

[ "$status" = 0 ] && echo "nolcnv-grab: every frame is the converter's image of its buffer"
exit $status
