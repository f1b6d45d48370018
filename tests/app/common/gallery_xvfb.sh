#!/bin/sh
# The gallery on a real X server: the connection-error box at its start and after its
# count-down, with the seconds going by on the clock.
set -eu
gallery="$1"
out="$2"
mkdir -p "$out"
start="$out/xvfb-connection-error-start.png"
end="$out/xvfb-connection-error-end.png"
# xvfb-run -a can lose the race for a display number to another server starting at the
# same moment: try again then.
for attempt in 1 2 3; do
  rm -f "$start" "$end"
  if xvfb-run -a -s "-screen 0 1280x800x24" "$gallery" --case connection-error \
       --shot "$start@400" --shot "$end@5600" && test -s "$start" && test -s "$end"; then
    break
  fi
  echo "attempt $attempt did not give both pictures" >&2
  sleep 1
done
test -s "$start"
test -s "$end"
if cmp -s "$start" "$end"; then
  echo "the two moments look the same" >&2
  exit 1
fi
