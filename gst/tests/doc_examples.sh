#!/bin/bash
# Runs the examples of docs/gstreamer.md as written there, each block found
# by the "<!-- example: NAME -->" line before it. Live sources get a frame
# count and the camera on 127.0.0.1 (Aravis' fake camera, started here),
# autovideosink becomes fakesink. Examples whose elements are missing are
# reported and skipped; the test fails if any example that can run fails.
# usage: doc_examples.sh docs/gstreamer.md
set -u
doc=$(realpath "$1")
work=$(mktemp -d)
camera=
cleanup() {
  [ -n "$camera" ] && kill "$camera" 2>/dev/null && wait "$camera" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
failed=0
ran=0

example() {
  awk -v name="$1" '
    $0 == "<!-- example: " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$doc"
}

has() { gst-inspect-1.0 "$1" >/dev/null 2>&1; }

run() {
  local name=$1
  shift
  ran=$((ran + 1))
  if timeout 60 "$@" >"$name.log" 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name"
    tail -n 20 "$name.log"
    failed=$((failed + 1))
  fi
}

check() {
  local name=$1
  shift
  if "$@" >>"$name.log" 2>&1; then echo "PASS $name (output checked)"; else
    echo "FAIL $name (output)"
    failed=$((failed + 1))
  fi
}

live() {
  example "$1" | sed -e 's/camera-name=[^ ]*/camera-name=127.0.0.1 num-buffers=10/' \
    -e 's/autovideosink/fakesink/' >"$1.sh"
  [ -s "$1.sh" ] || { echo "FAIL $1: no such example"; failed=$((failed + 1)); return; }
  run "$1" bash "$1.sh"
}

if command -v arv-fake-gv-camera-0.8 >/dev/null && has aravissrc; then
  timeout 120 arv-fake-gv-camera-0.8 -i 127.0.0.1 -s NOLCNV1 >/dev/null 2>&1 &
  camera=$!
  sleep 1
  live live-view
  live live-view-colour
else
  echo "SKIP live-view, live-view-colour: no Aravis fake camera or aravissrc"
fi

# Ten 12-bit frames of 640 x 480, a ramp that moves from frame to frame.
/usr/bin/python3 - <<'PY' || exit 1
import array
with open("recording.raw", "wb") as f:
    for frame in range(10):
        f.write(array.array("H", [(x * 6 + y * 2 + frame * 40) % 4096
                                  for y in range(480) for x in range(640)]).tobytes())
PY

if has x264enc && has mp4mux; then
  example recording-mp4 >recording-mp4.sh
  run recording-mp4 bash recording-mp4.sh
  check recording-mp4 timeout 60 gst-launch-1.0 filesrc location=recording.mp4 ! qtdemux \
    ! h264parse ! fakesink
else
  echo "SKIP recording-mp4: no x264enc or mp4mux"
fi

example recording-png >recording-png.sh
run recording-png bash recording-png.sh
check recording-png test "$(ls frame-*.png 2>/dev/null | wc -l)" -eq 10
check recording-png timeout 60 gst-launch-1.0 filesrc location=frame-00000.png ! pngdec \
  ! video/x-raw,format=GRAY8,width=640,height=480 ! fakesink

if /usr/bin/python3 -c 'import gi; gi.require_version("Gst", "1.0")' 2>/dev/null; then
  example python >example.py
  run python /usr/bin/python3 example.py
  check python grep -qx '30 frames' python.log
else
  echo "SKIP python: no python3-gi"
fi

echo "$ran examples run, $failed failures"
[ "$failed" -eq 0 ] && [ "$ran" -gt 0 ]
