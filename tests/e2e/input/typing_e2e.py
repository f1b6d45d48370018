#!/usr/bin/env python3
"""kestrune-host --connect under Xvfb, driven with xdotool as a user would, without a click.

Typing: the window has the keyboard (as a window manager gives it), the pointer moves over
the picture and the key A is typed: the key reaches the stand-in core as usage 4, no click
needed. One cursor: over the picture of a peer that draws its cursor into the video
(cursor_embedded) the local pointer is hidden, so the peer's own is the only one (the X
server's cursor image, read with XFixes, is empty); over a peer that does not, the local
pointer shows the session's cursor (the check can tell the two apart). The peer's own move
(a cursor_position event sent through the core's control socket) and a local move after it
keep it so."""
import ctypes
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, DEADLINE, calls, control, entry, recorded, run_inner, wait_for, xdo  # noqa: E402

PEERS = {"embedded": "881000001", "painted": "881000002"}


class CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def shown_cursor_pixels():
    """How many pixels of the pointer the X server shows now are not transparent."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(None)
    try:
        img = xfixes.XFixesGetCursorImage(d)
        if not img:
            return None
        c = img.contents
        n = sum(1 for i in range(c.width * c.height) if (c.pixels[i] >> 24) & 0xff)
        x11.XFree(img)
        return n
    finally:
        x11.XCloseDisplay(d)


def inner(host, out, what):
    log = os.path.join(out, "log.txt")
    sock = os.path.join(out, "control.sock")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": os.path.join(out, "core"), "KR_STANDIN_INPUT_SOURCE": "Input source 2",
                "KR_STANDIN_CONTROL": sock, "KR_STANDIN_SCENARIO_DIR": os.path.join(out, "peers"),
                "KR_LINK_SOCKET": "kr-e2e-typing-%d" % os.getpid(), "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    os.makedirs(env["KR_STANDIN_SCENARIO_DIR"])
    for name, peer in PEERS.items():
        with open(os.path.join(env["KR_STANDIN_SCENARIO_DIR"], peer + ".json"), "w") as f:
            json.dump({"displays": [{"width": 1280, "height": 720, "cursor_embedded": int(name == "embedded")}]}, f)
    for k in ("KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    peer = "123456789" if what == "typing" else PEERS[what]
    result = {}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", peer], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))

        def mine(name):
            return [a for c, a in calls(log) if c == name and a and a[0] == sid]

        wait_for("frames", lambda: len(mine("session_next_rgba")) >= 5)
        geo = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
        x, y = int(geo["X"]) + 400, int(geo["Y"]) + 300
        # The window has the keyboard, the pointer is elsewhere on the screen.
        xdo("mousemove", 5, 5)
        xdo("windowfocus", win)
        xdo("mousemove", x, y)
        moves = wait_for("a pointer move", lambda: [json.loads(a[1]) for a in mine("session_send_mouse")
                                                   if json.loads(a[1]).get("type") == ""])
        if what == "typing":
            xdo("key", "a")
            wait_for("the key", lambda: len(mine("session_handle_ui_key_event")) >= 2)
            result["keys"] = [a[1:] for a in mine("session_handle_ui_key_event")]
            result["clicks"] = [a[1] for a in mine("session_send_mouse") if '"down"' in a[1]]
            return
        # What the user sees of the pointer over the picture, once the page has chosen it.
        wait_for("the pointer over the picture", lambda: shown_cursor_pixels() is not None)
        result["pointer_pixels"] = [shown_cursor_pixels()]
        # The peer moves its own pointer; then ours moves again.
        last = moves[-1]
        result["emit"] = control(sock, "emit-session %s %s" % (sid, json.dumps(
            {"name": "cursor_position", "x": last["x"], "y": last["y"]})))
        shown = len(mine("session_next_rgba"))
        wait_for("frames after the peer's move", lambda: len(mine("session_next_rgba")) >= shown + 5)
        result["pointer_pixels"].append(shown_cursor_pixels())
        # Local moves are held for a second after the peer's own, then until one jumps
        # more than 12 pixels: move to and fro until one is sent.
        sent = len(mine("session_send_mouse"))
        turn = [1]

        def moved():
            turn[0] = -turn[0]
            xdo("mousemove", x + 30 * turn[0], y + 20 * turn[0])
            return len(mine("session_send_mouse")) > sent
        wait_for("the local move", moved, step=0.2)
        shown = len(mine("session_next_rgba"))
        wait_for("frames after the local move", lambda: len(mine("session_next_rgba")) >= shown + 5)
        result["pointer_pixels"].append(shown_cursor_pixels())


def main(host, out):
    check = Checks()
    runs = {}
    for what in ("typing", "embedded", "painted"):
        runs[what] = run_inner(__file__, host, os.path.join(out, what), what)
        check("error" not in runs[what], "%s: the run completed (%s)" % (what, runs[what].get("error", "")))

    keys = runs["typing"].get("keys", [])
    check([k[1] for k in keys[:2]] == [4, 4] and [k[3] for k in keys[:2]] == [True, False],
          "the key A typed over the picture without a click went as usage 4, down then up: %s" % keys[:2])
    check(runs["typing"].get("clicks") == [], "no click was sent: %s" % runs["typing"].get("clicks"))
    shown = runs["embedded"].get("pointer_pixels", [])
    check(len(shown) == 3 and all(n == 0 for n in shown),
          "a peer drawing its cursor into the video: the local pointer is hidden over the picture, "
          "before and after the peer's move and ours (%s)" % shown)
    shown = runs["painted"].get("pointer_pixels", [])
    check(len(shown) == 3 and shown[0] and shown[2],
          "a peer that does not: the local pointer shows over the picture, again after our own move (%s)" % shown)
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
