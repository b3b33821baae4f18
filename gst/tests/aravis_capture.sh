#!/bin/sh
# Serves Aravis' fake GigE Vision camera on the loopback for the capture
# test, then stops it. Exit 77 (skipped) where the fake camera is missing.
# usage: aravis_capture.sh CAPTURE_TEST
command -v arv-fake-gv-camera-0.8 >/dev/null 2>&1 || {
  echo "no arv-fake-gv-camera-0.8 (Debian package aravis-tools): skipped"
  exit 77
}
timeout 90 arv-fake-gv-camera-0.8 -i 127.0.0.1 -s NOLCNV0 >/dev/null 2>&1 &
camera=$!
trap 'kill "$camera" 2>/dev/null; wait "$camera" 2>/dev/null' EXIT
timeout 60 "$1"
