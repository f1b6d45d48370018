#!/bin/bash
# Usage: service_id.sh <kestrune-host> <service> <ipc_client> <shot_check>
# The running service names the device; the main window shows that ID grouped in threes,
# its one-time password and a service state, and the screenshot proves it.
set -u
# Our own Xvfb wrapper (the server picks a free display, so parallel runs never collide) and
# the waits.
. "$(dirname "$0")/../e2e_support.sh"
HOST=$1 SERVICE=$2 IPC_CLIENT=$3 SHOT_CHECK=$4
# Nothing started here reaches beyond loopback: a network of our own where we may.
if [ -z "${KR_E2E_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net bash -c 'ip link set lo up && KR_E2E_ISOLATED=1 exec "$0" "$@"' "$0" "$@"
fi
WORK=$(mktemp -d)
APP=KrE2E$$
SVC=
cleanup() { [ -n "$SVC" ] && kill "$SVC" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK" "/tmp/$APP"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- host log"; grep -v '^\[core\]' "$WORK/log.txt" 2>/dev/null | tail -40; exit 1; }

# The service under its own application name, with its store in a fresh home.
mkdir -p "$WORK/install/bin" "$WORK/install/Resources" "$WORK/home"
cp "$SERVICE" "$WORK/install/bin/service"
printf '{"app-name":"%s"}' "$APP" | base64 -w0 > "$WORK/install/Resources/custom_.txt"
HOME=$WORK/home "$WORK/install/bin/service" > "$WORK/service.log" 2>&1 &
SVC=$!
until_true "the service's socket /tmp/$APP/ipc_service" test -S "/tmp/$APP/ipc_service"
REPLY=$("$IPC_CLIENT" --app "$APP" '{"t":"Config","c":["id",null]}') || fail "no id from the service: $REPLY"
ID=$(printf '%s' "$REPLY" | sed -n 's/.*\["id","\([0-9]*\)"\].*/\1/p')
if [ -z "$ID" ]; then
  # Without a network interface the service has no hardware address to make an ID of:
  # give it one, as a changed ID would be.
  "$IPC_CLIENT" --app "$APP" '{"t":"Config","c":["id","123456789"]}' > /dev/null
  REPLY=$("$IPC_CLIENT" --app "$APP" '{"t":"Config","c":["id",null]}') || fail "no id from the service: $REPLY"
  ID=$(printf '%s' "$REPLY" | sed -n 's/.*\["id","\([0-9]*\)"\].*/\1/p')
fi
[ -n "$ID" ] || fail "unexpected id reply: $REPLY"
GROUPED=$(printf '%s' "$ID" | rev | sed 's/\([0-9]\{3\}\)/\1 /g; s/ $//' | rev)
echo "service id $ID shown as '$GROUPED'"

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run QT_MESSAGE_PATTERN=%{message}
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export KR_STANDIN_SERVICE=1 KR_STANDIN_APP_NAME=$APP KR_STANDIN_DIR=$WORK/store KR_LINK_SOCKET=kr-e2e-startup-$$
export KR_SHOT_DIR=$WORK/shots KR_SHOT_AFTER_MS=1000 KR_SHOT_EVERY_MS=400
timeout 330 "$XVFB" --screen 1920x1080x24 "$HOST" > "$WORK/log.txt" 2>&1 &
XPID=$!
# What the picture reads, by OCR (scaled up by $2 percent, one word group at a time).
ocr() { convert "$1" -resize "$2%" "$WORK/ocr.png" && tesseract "$WORK/ocr.png" - --psm 11 2>/dev/null | tr '\n' ' '; }
# Letters OCR takes for one another count as one, for the random password.
same_look() { tr 'A-Z' 'a-z' | tr '01ij|5' 'olllls'; }
# Whether a word read ($2) is the random password ($1) but for one letter OCR added, dropped
# or took for another: a word of random letters has no spelling to guide it.
shows_word() {
  python3 - "$(same_look <<< "$1")" "$(same_look <<< "$2")" <<'PY'
import sys
want, text = sys.argv[1], sys.argv[2]
def near(a, b):
    if abs(len(a) - len(b)) > 1:
        return False
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1] <= 1
sys.exit(0 if any(near(want, w) for w in text.split()) else 1)
PY
}
# The picture shows the grouped ID, the service's one-time password and a ready service.
password() {
  "$IPC_CLIENT" --app "$APP" '{"t":"Config","c":["temporary-password",null]}' |
    sed -n 's/.*\["temporary-password","\([^"]*\)"\].*/\1/p'
}
PW=$(password)
[ -n "$PW" ] || fail "no temporary password from the service"
# A loaded machine reads slowly: the tries end with the host or after 300 s, inside the
# test's limit. OCR misreads a picture the same way every time at one scale, so a picture
# that does not change is read again at the next scale, four at most.
scales=(300 400 250 350)
found= last= n=0 end=$((SECONDS + 300))
while [ $SECONDS -lt $end ]; do
  if [ -f "$WORK/shots/win-0.png" ] && cp "$WORK/shots/win-0.png" "$WORK/seen.png" &&
     sum=$(md5sum < "$WORK/seen.png"); then
    [ "$sum" != "$last" ] && last=$sum n=0
    if [ $n -lt ${#scales[@]} ]; then
      scale=${scales[$n]} n=$((n + 1))
      PW=$(password)
      if TEXT=$(ocr "$WORK/seen.png" "$scale") && grep -qF -- "$GROUPED" <<< "$TEXT" &&
         shows_word "$PW" "$TEXT" && grep -qF "Ready" <<< "$TEXT"; then
        found=1
        break
      fi
    fi
  fi
  kill -0 $XPID 2>/dev/null || break
  sleep 0.5
done
cp "$WORK/seen.png" "${KR_E2E_KEEP:-$WORK}/startup-main.png" 2>/dev/null
kill $XPID 2>/dev/null
wait $XPID 2>/dev/null
echo "read: ${TEXT:-}"
[ -n "$found" ] || fail "timed out waiting for a screenshot that shows '$GROUPED', the password '$PW' and 'Ready'"
grep -qF -- "$ID" <<< "$TEXT" && fail "the ID is shown ungrouped"
for prefix in 'launch args: []' 'initializing FFI main' '_globalFFI init end' 'handled by uni links: false'; do
  grep -qF "$prefix" "$WORK/log.txt" || fail "missing log line: $prefix"
done
grep -qE '^_appType:main,info1-id:.*,info2-name:.*,dir:.*$' "$WORK/log.txt" || fail "missing _appType line"
echo "PASS"
