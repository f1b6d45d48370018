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

# Our own Xvfb wrapper: the server picks a free display, so parallel runs never collide.
WITH_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "with-xvfb")

TRACE = re.compile(r"^\[core\] (\w+)\((.*)\)$")
DEADLINE = 60  # seconds for anything to show up on a loaded machine


def calls_of(path):
    out = []
    try:
        with open(path, errors="replace") as f:
            for line in f:
                m = TRACE.match(line.rstrip("\n"))
                if m:
                    try:
                        out.append((m.group(1), json.loads("[" + m.group(2) + "]")))
                    except ValueError:
                        out.append((m.group(1), [m.group(2)]))
    except FileNotFoundError:
        pass
    return out


def wait_for(what, fn):
    end = time.time() + DEADLINE
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


def xdo(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE, text=True).stdout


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
    try:
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls_of(log) if c == "session_add_sync"), None))

        def toggles(key):
            return [a for c, a in calls_of(log) if c == "session_toggle_option" and a[:2] == [sid, key]]

        wait_for("frames", lambda: len([a for c, a in calls_of(log) if c == "session_next_rgba" and a[0] == sid]) >= 5)
        x, y, w, row, handle = wait_for("the toolbar", lambda: (lambda c: c if c[3] and c[4] else None)(capture(win)))
        result["steps"].append("shown")

        # The tab's menu: its first entry switches the toolbar off, then on again.
        def shown_windows():
            return len(xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".*").split())

        def tab_menu():
            before = shown_windows()
            xdo("mousemove", x + 40, y + 14)
            xdo("click", 3)
            wait_for("the tab menu", lambda: shown_windows() > before)
            xdo("key", "Down", "Return")

        tab_menu()
        wait_for("the hide toggle", lambda: len(toggles("hide-toolbar")) == 1)
        wait_for("the toolbar hidden", lambda: (lambda c: not c[3] and not c[4])(capture(win)))
        result["steps"].append("hidden")
        tab_menu()
        wait_for("the second hide toggle", lambda: len(toggles("hide-toolbar")) == 2)
        wait_for("the toolbar back", lambda: (lambda c: c[3] and c[4])(capture(win)))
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
    except RuntimeError as e:
        result["error"] = str(e)
    finally:
        p.terminate()
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=1)


def main(host, out):
    failures = []

    def check(cond, what):
        print(("ok   " if cond else "FAIL ") + what)
        if not cond:
            failures.append(what)

    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run([WITH_XVFB, "--screen", "1600x1000x24", sys.executable, __file__, "--inner", host, out],
                   timeout=280)
    with open(os.path.join(out, "result.json")) as f:
        r = json.load(f)
    check("error" not in r, "the run completed (%s)" % r.get("error", ""))
    check(r["steps"] == ["shown", "hidden", "shown again", "collapsed", "fullscreen", "windowed"],
          "steps: %s" % r["steps"])
    check(r.get("collapse_toggles") == 0, "the collapse by itself is not stored (%s)" % r.get("collapse_toggles"))
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
    else:
        sys.exit(main(sys.argv[1], sys.argv[2]))
