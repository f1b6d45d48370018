#!/bin/sh
# The gallery on a real X server: the connection-error box at its start and after its
# count-down, with the seconds going by on the clock.
set -eu
gallery="$1"
out="$2"
mkdir -p "$out"
start="$out/xvfb-connection-error-start.png"
end="$out/xvfb-connection-error-end.png"
rm -f "$start" "$end"
# Our own Xvfb wrapper: the server picks a free display, so parallel runs never collide.
"$(dirname "$0")/../../support/with-xvfb" --screen 1280x800x24 "$gallery" --case connection-error \
  --shot "$start@400" --shot "$end@5600"
test -s "$start"
test -s "$end"
if cmp -s "$start" "$end"; then
  echo "the two moments look the same" >&2
  exit 1
fi
