#!/bin/bash
# with-xvfb clears the folders that wrappers killed outright left behind, and only those:
# a live wrapper's folder and one that another wrapper is just creating stay.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export TMPDIR=$(mktemp -d)
trap 'rm -rf "$TMPDIR"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

sleep 0 & gone=$!
wait "$gone"
mkdir "$TMPDIR/with-xvfb.dead" && echo "$gone" >"$TMPDIR/with-xvfb.dead/owner"
mkdir "$TMPDIR/with-xvfb.live" && echo $$ >"$TMPDIR/with-xvfb.live/owner"
mkdir "$TMPDIR/with-xvfb.starting"
mkdir "$TMPDIR/with-xvfb.old" && touch -d '-1 hour' "$TMPDIR/with-xvfb.old"

out=$("$here/with-xvfb" sh -c 'echo "display $DISPLAY"') || fail "the wrapped command failed"
case "$out" in "display :"*) ;; *) fail "no display given: $out" ;; esac
[ ! -e "$TMPDIR/with-xvfb.dead" ] || fail "a dead wrapper's folder stayed"
[ ! -e "$TMPDIR/with-xvfb.old" ] || fail "an old unnamed folder stayed"
[ -d "$TMPDIR/with-xvfb.live" ] || fail "a live wrapper's folder was removed"
[ -d "$TMPDIR/with-xvfb.starting" ] || fail "a folder being created was removed"
left=$(ls -d "$TMPDIR"/with-xvfb.* | wc -l)
[ "$left" -eq 2 ] || fail "the wrapper left its own folder ($left folders)"
echo "PASS"
