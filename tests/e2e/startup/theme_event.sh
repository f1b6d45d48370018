#!/bin/bash
# Usage: theme_event.sh <kestrune-host> <standin-ctl> <shot_check>
# A "theme" event sent from outside (the stand-in's control socket) to a remote-desktop
# window turns that window dark; the main window stays light.
set -u
# Our own Xvfb wrapper (the server picks a free display, so parallel runs never collide) and
# the waits.
. "$(dirname "$0")/../e2e_support.sh"
HOST=$1 CTL=$2 SHOT_CHECK=$3
WORK=$(mktemp -d)
XPID=
cleanup() { [ -n "$XPID" ] && kill "$XPID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- host log"; grep -v '^\[core\]' "$WORK/log.txt" 2>/dev/null | tail -40; exit 1; }
pixel() { "$XVFB" "$SHOT_CHECK" pixel "$1" "$2" "$3" 2>/dev/null; }

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run QT_MESSAGE_PATTERN=%{message} KR_SYSTEM_APPEARANCE=light
mkdir -p "$HOME" && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export KR_STANDIN_DIR=$WORK/store KR_STANDIN_CONTROL=$WORK/control.sock KR_LINK_SOCKET=kr-e2e-theme-$$
export KR_SHOT_DIR=$WORK/shots KR_SHOT_AFTER_MS=500 KR_SHOT_EVERY_MS=300
timeout 300 "$XVFB" --screen 1920x1080x24 "$HOST" > "$WORK/log.txt" 2>&1 &
XPID=$!
wait_line 'handled by uni links: false' "$WORK/log.txt"
# A second start hands its link over: the running application opens window 1 for the peer.
timeout 120 "$XVFB" --screen 1920x1080x24 env -u KR_SHOT_DIR "$HOST" --connect 123456789 \
  > "$WORK/second.txt" 2>&1 || { cat "$WORK/second.txt"; fail "second start did not end cleanly"; }
wait_line 'launch args: [multi_window, 1,' "$WORK/log.txt"
wait_line 'initializing FFI remote' "$WORK/log.txt"
wait_line 'registerEventHandler theme theme' "$WORK/log.txt"
until_true "a picture of window 1" test -f "$WORK/shots/win-1.png"

light_main=$(pixel "$WORK/shots/win-0.png" 3 -4)
# The remote window's page is black below its tab bar: read the bar's free end (the
# theme's background colour).
light_sub=$(pixel "$WORK/shots/win-1.png" -4 3)
# The main window's corner is its home page's light left pane.
light() { [[ $1 =~ ^#[0-9a-f]{6}$ ]] && [ $(( 16#${1:1:2} + 16#${1:3:2} + 16#${1:5:2} )) -ge 600 ]; }
light "$light_main" || fail "main window not light before: $light_main"
cp "$WORK/shots/win-1.png" "${KR_E2E_KEEP:-$WORK}/theme-before-win-1.png" 2>/dev/null
[ "$light_sub" = "#efeff2" ] || fail "window 1 not light before: $light_sub"

reply=$("$CTL" emit-global remote,1 '{"name":"theme","dark":"dark"}') || fail "control socket: $reply"
echo "control: $reply"
dark= start=$SECONDS
while [ $((SECONDS - start)) -lt "$E2E_DEADLINE" ]; do
  now=$(pixel "$WORK/shots/win-1.png" -4 3)
  [ "$now" = "#24252b" ] && { dark=1; break; }
  sleep 0.1
done
cp "$WORK/shots/win-1.png" "${KR_E2E_KEEP:-$WORK}/theme-win-1.png" 2>/dev/null
cp "$WORK/shots/win-0.png" "${KR_E2E_KEEP:-$WORK}/theme-win-0.png" 2>/dev/null
[ -n "$dark" ] || fail "timed out waiting for window 1 to turn dark ($E2E_DEADLINE s, corner $now)"
# One more picture of the main window, taken after the event.
touch "$WORK/after-event"
until_true "a picture of the main window after the event" test "$WORK/shots/win-0.png" -nt "$WORK/after-event"
main_after=$(pixel "$WORK/shots/win-0.png" 3 -4)
[ "$main_after" = "$light_main" ] || fail "main window changed: $light_main to $main_after"
# A window following the event stores nothing.
"$CTL" journal | grep -q '"main_set_local_option","args":\["theme"' && fail "the theme was stored"
echo "PASS"
