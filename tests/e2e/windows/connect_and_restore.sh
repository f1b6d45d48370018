#!/bin/bash
# Usage: connect_and_restore.sh <kestrune-host>
set -u
# Our own Xvfb wrapper (the server picks a free display, so parallel runs never collide) and
# the waits.
. "$(dirname "$0")/../e2e_support.sh"
HOST=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export KR_STANDIN_DIR=$WORK/store KR_LINK_SOCKET=kr-e2e-windows-$$ QT_MESSAGE_PATTERN=%{message}
export XDG_RUNTIME_DIR=$WORK/run && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; echo "--- log"; cat "$WORK/log.txt"; exit 1; }

# One run: starts the host with --connect, closes its windows after CLOSE_MS, and checks
# that it ends with status 0 within a second of the close. CLOSE_MS leaves a loaded machine
# time to show the window first.
run() {
  : > "$WORK/log.txt"
  KR_SHOT_DIR=$WORK/shots KR_SHOT_AFTER_MS=$(($1 - 500)) KR_CLOSE_AFTER_MS=$1 \
    timeout 240 "$XVFB" --screen 1920x1080x24 "$HOST" --connect 123456789 > "$WORK/log.txt" 2>&1 &
  local pid=$!
  local closed=""
  for _ in $(seq 1 1200); do
    if [ -z "$closed" ] && grep -q '^closing window 1:' "$WORK/log.txt"; then closed=$(date +%s%N); fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  wait $pid; local rc=$?
  local ended=$(date +%s%N)
  [ $rc -eq 0 ] || fail "exit status $rc"
  [ -n "$closed" ] || fail "window 1 was never closed"
  local ms=$(( (ended - closed) / 1000000 ))
  [ $ms -lt 1000 ] || fail "ended ${ms} ms after the close"
  for line in '[MultiWindowHandler] active window changed: {}' \
              'closing multi window, type: WindowType.RemoteDesktop id: 1' \
              'Start closing Kestrune...'; do
    grep -qxF "$line" "$WORK/log.txt" || fail "missing log line: $line"
  done
}

mkdir -p "$WORK/shots"
run 6000
grep -qxF 'launch args: [multi_window, 1, {"type":1,"id":"123456789","password":null,"forceRelay":null}]' "$WORK/log.txt" \
  || fail "window 1 creation arguments"
grep -qxF 'No window position saved, trying to center the window.' "$WORK/log.txt" || fail "fresh store"
# 1300 x 740 centred on 1920 x 1080.
grep -qxF "closing window 1: title '123456789 - Remote Desktop - Kestrune' frame 310,170 1300x740" "$WORK/log.txt" \
  || fail "title and frame of window 1"
grep -q '^Saving frame: 1: Size(1300.0, 740.0), offset:Offset(310.0, 170.0)' "$WORK/log.txt" || fail "frame saved"
[ -f "$WORK/shots/win-1.png" ] || fail "no screenshot of window 1"
cp "$WORK/shots/win-1.png" "${KR_E2E_KEEP:-$WORK}/first-win-1.png" 2>/dev/null

# Second start: the window comes back at the frame stored for its peer.
run 6000
grep -q '^restore lpos: Size(1300.0, 740.0), offset:Offset(310.0, 170.0)' "$WORK/log.txt" || fail "restored record"
grep -qxF "closing window 1: title '123456789 - Remote Desktop - Kestrune' frame 310,170 1300x740" "$WORK/log.txt" \
  || fail "window 1 not at its stored frame"

# A later start hands its link to the running application and ends at once.
: > "$WORK/log.txt"
KR_CLOSE_AFTER_MS=20000 timeout 240 "$XVFB" --screen 1920x1080x24 "$HOST" --connect 123456789 \
  > "$WORK/log.txt" 2>&1 &
pid=$!
wait_line 'launch args: [multi_window, 1,' "$WORK/log.txt"
timeout 120 "$XVFB" --screen 1920x1080x24 "$HOST" kestrune://file-transfer/555?password=pw > "$WORK/second.txt" 2>&1 \
  || { cat "$WORK/second.txt"; fail "second start did not end cleanly"; }
grep -q '^handed to the running application: kestrune://file-transfer/555' "$WORK/second.txt" || fail "not handed over"
wait_line 'launch args: [multi_window, 2,' "$WORK/log.txt"
grep -qxF 'launch args: [multi_window, 2, {"type":2,"id":"555","password":"***","forceRelay":null}]' "$WORK/log.txt" \
  || fail "forwarded link did not open its window"
grep -q '^handed to the running application: kestrune://file-transfer/555?password=\*\*\*$' "$WORK/second.txt" \
  || fail "the hand-over line shows the password"
grep -qF 'pw' "$WORK/log.txt" "$WORK/second.txt" && fail "a log line holds the password"
wait $pid || fail "first host ended with $?"
echo "PASS"
