#!/bin/sh
# The gallery on a real X server: the connection-error box at its start and after its
# count-down, with the seconds going by on the clock.
set -eu
gallery="$1"
out="$2"
mkdir -p "$out"
rm -f "$out/xvfb-connection-error-start.png" "$out/xvfb-connection-error-end.png"
xvfb-run -a -s "-screen 0 1280x800x24" "$gallery" --case connection-error \
  --shot "$out/xvfb-connection-error-start.png@400" --shot "$out/xvfb-connection-error-end.png@5600"
test -s "$out/xvfb-connection-error-start.png"
test -s "$out/xvfb-connection-error-end.png"
if cmp -s "$out/xvfb-connection-error-start.png" "$out/xvfb-connection-error-end.png"; then
  echo "the two moments look the same" >&2
  exit 1
fi
