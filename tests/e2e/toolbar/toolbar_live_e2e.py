#!/usr/bin/env python3
"""kestrune-host --connect 123456789 under xvfb-run, its toolbar driven with xdotool.

The tab's menu hides the toolbar (the session's "hide-toolbar" toggle flips in the core)
and shows it again; with the pointer over the remote picture the unpinned toolbar collapses
to its handle by itself, without storing the collapse; the handle's fullscreen button puts
the window in fullscreen and takes it out again."""
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from toolbar_pixels import toolbar  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, entry, recorded, region_is, run_inner, wait_for, xdo  # noqa: E402













def geometry(win):
    g = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
    return {k: int(v) for k, v in g.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def inner(host, out):
    """Runs inside the X server: starts the host, drives it, writes result.json."""
    log = os.path.join(out, "log.txt")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": os.path.join(out, "core"),
                "KR_LINK_SOCKET": "kr-e2e-toolbar-live-%d" % os.getpid(),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    result = {"steps": []}
    shot = os.path.join(out, "screen.png")
    n = [0]

    def capture(win):
        """The window's part of a screen capture: (left, top, width, pixels, row, handle)."""
        g = geometry(win)
        subprocess.run(["import", "-window", "root", shot], check=True)
        w, px, row, handle = toolbar(shot, "%dx%d+%d+%d" % (g["WIDTH"], min(g["HEIGHT"], 220), g["X"], g["Y"]))
        n[0] += 1
        shutil.copy(shot, os.path.join(out, "shot-%02d.png" % n[0]))
        return g["X"], g["Y"], w, row, handle

    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", "123456789"], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))

        def toggles(key):
            return [a for c, a in calls(log) if c == "session_toggle_option" and a[:2] == [sid, key]]

        wait_for("frames", lambda: len([a for c, a in calls(log) if c == "session_next_rgba" and a[0] == sid]) >= 5)
        x, y, w, row, handle = wait_for("the toolbar", lambda: (lambda c: c if c[3] and c[4] else None)(capture(win)))
        result["steps"].append("shown")

        # The tab's menu: its first entry switches the toolbar off, then on again. The tab
        # starts right of the window buttons' 78-px blank; its menu opens below the pointer
        # as a white card inside the window.
        def tab_menu():
            xdo("mousemove", x + 78 + 30, y + 14)
            xdo("click", 3)
            wait_for("the tab menu", lambda: region_is(x + 78 + 40, y + 14 + 4, 8, 3, [(255, 255, 255)]))
            xdo("key", "Down", "Return")

        tab_menu()
        wait_for("the hide toggle", lambda: len(toggles("hide-toolbar")) == 1)
        wait_for("the toolbar hidden", lambda: (lambda c: not c[3] and not c[4])(capture(win)))
        result["steps"].append("hidden")
        tab_menu()
        wait_for("the second hide toggle", lambda: len(toggles("hide-toolbar")) == 2)
        # Back means its handle shows again: on a loaded machine the row may already have
        # collapsed itself after the auto-collapse delay before a capture sees it.
        wait_for("the toolbar back", lambda: capture(win)[4])
        result["steps"].append("shown again")

        # Over the picture the toolbar collapses by itself; nothing is stored.
        xdo("mousemove", x + w // 2, y + 400)
        xdo("mousemove", x + w // 2 + 5, y + 405)
        _, _, _, row, handle = wait_for("the collapse", lambda: (lambda c: c if not c[3] and c[4] else None)(capture(win)))
        result["steps"].append("collapsed")
        result["collapse_toggles"] = len(toggles("collapse_toolbar"))

        # The handle's second button: fullscreen, and back. Without a window manager the
        # display server keeps the frame, so the window's state is read from its log.
        def states():
            with open(log, errors="replace") as f:
                return re.findall(r"^fullscreen: (true|false), ", f.read(), re.M)

        def press_fullscreen(want):
            xdo("mousemove", x + w // 2, y + 400)  # a hovered button is not the handle's colour
            _, _, _, _, h = wait_for("the handle", lambda: (lambda c: c if c[4] else None)(capture(win)))
            seen = len(states())
            xdo("mousemove", x + h["x0"] + 37, y + h["y"] + 10)
            xdo("click", 1)
            return wait_for("fullscreen " + want, lambda: states()[seen:] == [want])

        press_fullscreen("true")
        result["steps"].append("fullscreen")
        press_fullscreen("false")
        result["steps"].append("windowed")


def main(host, out):
    check = Checks()

    r = run_inner(__file__, host, out, timeout=280)
    check("error" not in r, "the run completed (%s)" % r.get("error", ""))
    check(r["steps"] == ["shown", "hidden", "shown again", "collapsed", "fullscreen", "windowed"],
          "steps: %s" % r["steps"])
    check(r.get("collapse_toggles") == 0, "the collapse by itself is not stored (%s)" % r.get("collapse_toggles"))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
