#!/bin/bash
# Usage: no_core.sh <kestrune-host>
# Without a native core the host says so, start-up logs its failure, and the main window
# still opens.
set -u
# Our own Xvfb wrapper (the server picks a free display, so parallel runs never collide) and
# the waits.
. "$(dirname "$0")/../e2e_support.sh"
HOST=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*"; echo "--- host log"; tail -40 "$WORK/log.txt"; exit 1; }
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run QT_MESSAGE_PATTERN=%{message} KR_LINK_SOCKET=kr-e2e-nocore-$$
mkdir -p "$HOME" && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
KR_CORE_LIB=$WORK/missing/libkestrune.so KR_SHOT_DIR=$WORK/shots KR_SHOT_AFTER_MS=1500 KR_SHOT_QUIT=1 \
  timeout 300 "$XVFB" --screen 1920x1080x24 "$HOST" > "$WORK/log.txt" 2>&1 || fail "exit status $?"
grep -q "^Failed to load the native core $WORK/missing/libkestrune.so: " "$WORK/log.txt" || fail "no load failure line"
grep -qxF 'initializing FFI main' "$WORK/log.txt" || fail "start-up did not run"
grep -q '^initialize failed: ' "$WORK/log.txt" || fail "no 'initialize failed: ' line"
grep -q '^screenshots: .*/win-0.png' "$WORK/log.txt" || fail "the main window did not open"
[ -s "$WORK/shots/win-0.png" ] || fail "no picture of the main window"
echo "PASS"
