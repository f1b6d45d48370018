#!/usr/bin/env python3
"""kestrune-host --connect 123456789 under xvfb-run, the peer kept at its original size and the
toolbar pinned: the display menu of the window's one session starts with "Adjust Window", and
choosing it (Down, Return) fits the window around the 1280x720 remote screen: the picture
fills the space below the tab bar with no black band. The screen with
the menu open is kept as out/menu.png."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "display_menu"))
from display_menu_e2e import open_display_menu, picture  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, call_names, entry, recorded, run_inner, wait_for, xdo  # noqa: E402


def frame(wid):
    out = xdo("getwindowgeometry", "--shell", wid)
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return [int(g.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT")]


def geometry(wid):
    return tuple(frame(wid)[2:])


def inner(host, out):
    log = os.path.join(out, "log.txt")
    core = os.path.join(out, "core")
    os.makedirs(core)
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"local_ui": {"remoteMenubarState": json.dumps({"pin": True})},
                   "peer": {"123456789": {"view_style": "original"}}}, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": core, "KR_LINK_SOCKET": "kr-e2e-adjust-window-%d" % os.getpid(),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    result = {}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", "123456789"], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        wid = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        wait_for("frames", lambda: call_names(log).count("session_next_rgba") >= 5)
        result["before"] = geometry(wid)
        open_display_menu(log, out, result)
        xdo("key", "Down")
        xdo("key", "Return")

        def grown():
            w, h = geometry(wid)
            return (w, h) if (w, h) != tuple(result["before"]) else None

        result["after"] = wait_for("the fitted window", grown)
        after = os.path.join(out, "after.png")
        # Black rows in a column of the picture, right of the toolbar, below the tab bar,
        # once frames at the new size are on the screen (a loaded machine takes its time).
        x0, y0, w, h = frame(wid)
        shown = call_names(log).count("session_next_rgba")
        wait_for("frames at the new size", lambda: call_names(log).count("session_next_rgba") >= shown + 5)

        def black_rows():
            subprocess.run(["import", "-window", "root", after], check=True)
            col = picture(after, 1, h - 40, x0 + w - 100, y0 + 40)
            result["black"] = sum(1 for r in col if max(r[0]) < 0x10)
            return result["black"] < 4
        try:
            wait_for("the picture filling the window", black_rows)
        except RuntimeError:
            pass  # the count stays in the result for the check


def main(host, out):
    r = run_inner(__file__, host, out)
    check = Checks()

    check("error" not in r, "the run completed (%s)" % r.get("error", ""))
    check(r.get("menu", False), "the display menu opened")
    before, after = r.get("before", [0, 0]), r.get("after", [0, 0])
    # The remote screen plus the window's border (1 px) and, at the top, the tab bar (28 px).
    check(before != [1282, 750], "the window did not start at the fitted size (%s)" % before)
    check(after == [1282, 750], "Adjust Window fitted it around 1280x720 (%s)" % after)
    check(r.get("black", 99) < 4, "the picture fills the window below the tab bar (%s black rows)" % r.get("black"))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
