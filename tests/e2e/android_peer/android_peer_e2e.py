#!/usr/bin/env python3
"""kestrune-host --connect 880000001 (a simulated Android peer) under Xvfb, driven with xdotool.
The navigation bar, kept at a stored place, lies over the picture: a click on its back button
reaches the peer as the back button. The Back key (XF86Back) never reaches the peer and opens
the "Close" box: Escape keeps the session, Return (OK) closes the tab and the session. The
screens with the bar and with the box are kept as out/bar.png and out/box.png."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, entry, recorded, run_inner, wait_for, xdo  # noqa: E402

PEER = "880000001"
BAR_AT = (100, 420)  # the bar's stored top-left in the page


def inner(host, out):
    log = os.path.join(out, "log.txt")
    core = os.path.join(out, "core")
    scenarios = os.path.join(out, "scenarios")
    os.makedirs(core)
    os.makedirs(scenarios)
    with open(os.path.join(scenarios, PEER + ".json"), "w") as f:
        json.dump({"platform": "Android", "displays": [{"width": 540, "height": 960}]}, f)
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"local_ui": {"draggablePositionMobile": "%d.0,%d.0" % BAR_AT},
                   "peer": {PEER: {"view_style": "adaptive"}}}, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": core, "KR_STANDIN_SCENARIO_DIR": scenarios,
                "KR_STANDIN_INPUT_SOURCE": "Input source 2",
                "KR_LINK_SOCKET": "kr-e2e-android-peer-%d" % os.getpid(),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    result = {}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", PEER], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))

        def mine(name):
            return [a for c, a in calls(log) if c == name and a and a[0] == sid]

        def buttons():
            return [json.loads(a[1]).get("buttons") for a in mine("session_send_mouse")
                    if json.loads(a[1]).get("buttons")]

        wait_for("frames", lambda: len(mine("session_next_rgba")) >= 5)
        time.sleep(1)  # a few frames drawn with the bar
        subprocess.run(["import", "-window", "root", os.path.join(out, "bar.png")], check=True)
        geo = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
        # The page starts below the tab bar; the back button is the bar's first 40 x 40 (scaled) square.
        x, y = int(geo["X"]) + 1 + BAR_AT[0] + 17, int(geo["Y"]) + 29 + BAR_AT[1] + 20
        result["back_at"] = [x, y]
        xdo("mousemove", x, y)
        xdo("click", 1)
        result["buttons"] = wait_for("the back button", lambda: buttons() if buttons().count("back") >= 2 else None)

        # A click on the picture gives it the keyboard.
        picture = (int(geo["X"]) + int(geo["WIDTH"]) // 2, int(geo["Y"]) + 200)

        def click_picture():
            clicks = len([b for b in buttons() if b == "left"])
            xdo("mousemove", *picture)
            xdo("click", 1)
            wait_for("a click on the picture", lambda: len([b for b in buttons() if b == "left"]) >= clicks + 2)

        xdo("windowfocus", win)
        click_picture()
        xdo("key", "a")
        wait_for("a key", lambda: len(mine("session_handle_ui_key_event")) >= 2)
        keys = len(mine("session_handle_ui_key_event"))
        xdo("key", "XF86Back")
        time.sleep(1)  # the box drawn
        subprocess.run(["import", "-window", "root", os.path.join(out, "box.png")], check=True)
        xdo("key", "Escape")
        # A click on the picture after the keys: its arrival says they went by.
        click_picture()
        result["keys_after_back_and_escape"] = len(mine("session_handle_ui_key_event")) - keys
        result["closed_after_escape"] = len(mine("session_close"))
        xdo("key", "XF86Back")
        time.sleep(0.5)
        xdo("key", "Return")
        wait_for("the session's close", lambda: mine("session_close"))
        result["closed"] = len(mine("session_close"))
        result["keys_at_end"] = len(mine("session_handle_ui_key_event")) - keys


def main(host, out):
    r = run_inner(__file__, host, out)
    check = Checks()
    check("error" not in r, "the run completed (%s)" % r.get("error", ""))
    check(r.get("buttons", [])[:2] == ["back", "back"], "the bar's back button reached the peer (%s)" % r.get("buttons"))
    check(r.get("keys_after_back_and_escape") == 0,
          "Back went to no peer and Escape to the box (%s keys)" % r.get("keys_after_back_and_escape"))
    check(r.get("closed_after_escape") == 0, "Escape (Cancel) kept the session")
    check(r.get("closed") == 1, "Return (OK) closed the session (%s)" % r.get("closed"))
    check(r.get("keys_at_end") == 0, "no key of the box reached the peer (%s)" % r.get("keys_at_end"))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
