#!/bin/bash
# Runs the examples of docs/gstreamer.md as written there, each block found
# by the "<!-- example: NAME -->" line before it. Live sources get a frame
# count and the camera on 127.0.0.1 (Aravis' fake camera, started here),
# autovideosink becomes fakesink. Examples whose elements are missing are
# skipped, naming the Debian packages they lack; the test fails if any
# example that can run fails. Each example's script and log are kept in
# LOG_DIR (default: build-logs/doc-examples beside docs/).
# usage: doc_examples.sh docs/gstreamer.md [LOG_DIR]
set -u
doc=$(realpath "$1")
logs=${2:-$(dirname "$(dirname "$doc")")/build-logs/doc-examples}
rm -rf "$logs"
mkdir -p "$logs" || exit 1
logs=$(realpath "$logs")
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

# needs NAME WHAT=PACKAGE...: true when every element (or tool:COMMAND) is
# there; else says the example is skipped and which packages it lacks.
needs() {
  local name=$1 what missing=()
  shift
  for what in "$@"; do
    case $what in
      tool:*) what=${what#tool:}; command -v "${what%%=*}" >/dev/null ;;
      *) has "${what%%=*}" ;;
    esac || missing+=("${what%%=*} (Debian package ${what#*=})")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  printf -v what '%s, ' "${missing[@]}"
  echo "SKIP $name: no ${what%, }"
  return 1
}

fail() {
  echo "FAIL $1${2:+ ($2)}: the last lines of $logs/$1.log"
  tail -n 20 "$logs/$1.log"
  failed=$((failed + 1))
}

run() {
  local name=$1
  shift
  ran=$((ran + 1))
  if timeout 60 "$@" >"$logs/$name.log" 2>&1; then
    echo "PASS $name"
  else
    fail "$name"
  fi
}

check() {
  local name=$1
  shift
  if "$@" >>"$logs/$name.log" 2>&1; then echo "PASS $name (output checked)"; else
    fail "$name" output
  fi
}

live() {
  example "$1" | sed -e 's/camera-name=[^ ]*/camera-name=127.0.0.1 num-buffers=10/' \
    -e 's/autovideosink/fakesink/' >"$logs/$1.sh"
  [ -s "$logs/$1.sh" ] || { echo "FAIL $1: no such example"; failed=$((failed + 1)); return; }
  run "$1" bash "$logs/$1.sh"
}

# The MP4 read back without a parser: qtdemux's caps carry the stream's
# profile and size, and fakesink reports each frame it is given.
mp4_stream() {
  timeout 60 gst-launch-1.0 -v filesrc location=recording.mp4 ! qtdemux \
    ! fakesink silent=false >mp4-read.txt 2>&1 || { cat mp4-read.txt; return 1; }
  local caps profile frames
  caps=$(grep -m 1 -o 'fakesink0.GstPad:sink: caps = video/x-h264.*' mp4-read.txt)
  profile=$(grep -o 'profile=(string)[^,]*' <<<"$caps")
  profile=${profile#*)}
  frames=$(grep -c 'last-message = chain' mp4-read.txt)
  echo "read back: $caps"
  echo "read back: $frames frames"
  # High 4:4:4 and the other wide profiles are what players refuse.
  case $profile in main | high) ;; *) echo "profile '$profile', not main or high"; return 1 ;; esac
  grep -q 'width=(int)640, height=(int)480' <<<"$caps" || { echo "not 640 x 480"; return 1; }
  [ "$frames" -eq 10 ] || { echo "$frames frames, not 10"; return 1; }
}

if needs live-view tool:arv-fake-gv-camera-0.8=aravis-tools aravissrc=libaravis-0.8-0 \
  videoconvert=gstreamer1.0-plugins-base; then
  timeout 120 arv-fake-gv-camera-0.8 -i 127.0.0.1 -s NOLCNV1 >/dev/null 2>&1 &
  camera=$!
  sleep 1
  live live-view
  live live-view-colour
  live live-view-bayer
fi

# Ten 12-bit frames of 640 x 480, a ramp that moves from frame to frame.
/usr/bin/python3 - <<'PY' || exit 1
import array
with open("recording.raw", "wb") as f:
    for frame in range(10):
        f.write(array.array("H", [(x * 6 + y * 2 + frame * 40) % 4096
                                  for y in range(480) for x in range(640)]).tobytes())
PY

if needs recording-mp4 rawvideoparse=gstreamer1.0-plugins-base \
  videoconvert=gstreamer1.0-plugins-base x264enc=gstreamer1.0-plugins-ugly \
  mp4mux=gstreamer1.0-plugins-good qtdemux=gstreamer1.0-plugins-good; then
  example recording-mp4 >"$logs/recording-mp4.sh"
  run recording-mp4 bash "$logs/recording-mp4.sh"
  check recording-mp4 mp4_stream
fi

if needs recording-png rawvideoparse=gstreamer1.0-plugins-base \
  pngenc=gstreamer1.0-plugins-good multifilesink=gstreamer1.0-plugins-good \
  pngdec=gstreamer1.0-plugins-good; then
  example recording-png >"$logs/recording-png.sh"
  run recording-png bash "$logs/recording-png.sh"
  check recording-png test "$(ls frame-*.png 2>/dev/null | wc -l)" -eq 10
  check recording-png timeout 60 gst-launch-1.0 filesrc location=frame-00000.png ! pngdec \
    ! video/x-raw,format=GRAY8,width=640,height=480 ! fakesink
fi

if ! /usr/bin/python3 -c 'import gi; gi.require_version("Gst", "1.0")' 2>/dev/null; then
  echo "SKIP python: no GStreamer for Python (Debian packages python3-gi, gir1.2-gstreamer-1.0)"
elif needs python videotestsrc=gstreamer1.0-plugins-base appsink=gstreamer1.0-plugins-base; then
  example python >"$logs/python.py"
  run python /usr/bin/python3 "$logs/python.py"
  check python grep -qx '30 frames' "$logs/python.log"
fi

echo "$ran examples run, $failed failures; their logs are in $logs"
[ "$failed" -eq 0 ] && [ "$ran" -gt 0 ]
