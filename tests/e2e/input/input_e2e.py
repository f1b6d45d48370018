#!/usr/bin/env python3
"""kestrune-host --connect 123456789 under xvfb-run, driven with xdotool.

With the stand-in's defaults (input source 2, as a fresh start has it) the user interface
sends the keys: a pointer move, a click and the
key A over the remote picture reach the stand-in core as the mouse messages and the key's
USB usage (4), a key after caps lock carries the lock bit the display server reports, and the peer draws its pointer dot where the local pointer is (checked in a
screen capture). With input source 1 the core takes the keys itself: the page only tells it
that the pointer entered the picture, and sends no key events of its own."""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, DEADLINE, calls, entry, recorded, run_inner, wait_for, xdo  # noqa: E402













def inner(host, out, source):
    """Runs inside the X server: starts the host, drives it, writes result.json."""
    log = os.path.join(out, "log.txt")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": os.path.join(out, "core"), "KR_STANDIN_INPUT_SOURCE": source,
                "KR_LINK_SOCKET": "kr-e2e-input-%d" % os.getpid(), "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    if source == "default":
        env.pop("KR_STANDIN_INPUT_SOURCE")
    result = {}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", "123456789"], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))

        def mine(name):
            return [a for c, a in calls(log) if c == name and a and a[0] == sid]

        wait_for("frames", lambda: len(mine("session_next_rgba")) >= 5)
        geo = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
        x, y = int(geo["X"]) + 400, int(geo["Y"]) + 300
        result["pointer"] = [x, y]
        xdo("mousemove", x, y)
        result["moves"] = wait_for("a pointer move", lambda: [a[1] for a in mine("session_send_mouse") if '"x"' in a[1]])
        # The peer draws its dot where the pointer went: capture once it is there.
        shot = os.path.join(out, "screen.png")
        end = time.time() + DEADLINE
        while time.time() < end:
            subprocess.run(["import", "-window", "root", shot], check=True)
            crop = subprocess.run(["convert", shot, "-crop", "9x9+%d+%d" % (x - 4, y - 4), "txt:-"],
                                  stdout=subprocess.PIPE, text=True).stdout
            if re.search(r"srgb\((\d+),220,(\d+)\)", crop) and any(
                    int(r) + int(b) == 255 for r, b in re.findall(r"srgb\((\d+),220,(\d+)\)", crop)):
                result["dot"] = True
                break
            time.sleep(0.1)
        xdo("click", 1)
        wait_for("the click", lambda: any('"up"' in a[1] for a in mine("session_send_mouse")))
        xdo("windowfocus", win)
        xdo("key", "a")
        if source != "Input source 1":
            wait_for("the key", lambda: len(mine("session_handle_ui_key_event")) >= 2)
            # Caps lock as the display server keeps it comes with the next key.
            xdo("key", "Caps_Lock")
            xdo("key", "b")
            wait_for("the keys after caps lock", lambda: len(mine("session_handle_ui_key_event")) >= 6)
            xdo("key", "Caps_Lock")
        else:
            # A second click after the key: its arrival says the key went by.
            ups = len([a for a in mine("session_send_mouse") if '"up"' in a[1]])
            xdo("click", 1)
            wait_for("the second click", lambda: len([a for a in mine("session_send_mouse") if '"up"' in a[1]]) > ups)
        result["mouse"] = [a[1] for a in mine("session_send_mouse")]
        result["keys"] = [a[1:] for a in mine("session_handle_ui_key_event")]
        result["enter"] = [a[1:] for a in mine("session_enter_or_leave")]


def main(host, out):
    check = Checks()

    runs = {}
    for name, source in (("source2", "default"), ("source1", "Input source 1")):
        runs[name] = run_inner(__file__, host, os.path.join(out, name), source)
        check("error" not in runs[name], "%s: the run completed (%s)" % (name, runs[name].get("error", "")))

    r = runs["source2"]
    mouse = r.get("mouse", [])
    check(any(json.loads(m).get("x") not in (None, "0") for m in mouse), "a pointer move with its place reached the core")
    downs = [m for m in mouse if json.loads(m).get("type") == "down" and json.loads(m).get("buttons") == "left"]
    ups = [m for m in mouse if json.loads(m).get("type") == "up" and json.loads(m).get("buttons") == "left"]
    check(len(downs) == 1 and len(ups) == 1, "the click is one left press and release: %s" % (downs + ups))
    check(r.get("dot", False), "the peer drew its pointer dot under the local pointer")
    keys = r.get("keys", [])
    check([k[1] for k in keys[:2]] == [4, 4] and [k[3] for k in keys[:2]] == [True, False] and
          [k[2] for k in keys[:2]] == [0, 0], "the key A went as usage 4, down then up, no locks: %s" % keys[:2])
    b = [k for k in keys if k[1] == 5]
    check(len(b) == 2 and all(k[2] == 2 for k in b), "B after caps lock carries the caps bit (2): %s" % b)

    r = runs["source1"]
    check(r.get("keys") == [], "input source 1: the page sends no key events: %s" % r.get("keys"))
    check([True] in r.get("enter", []), "input source 1: the core heard the pointer enter the picture")

    return check.result()


if __name__ == "__main__":
    entry(inner, main)
