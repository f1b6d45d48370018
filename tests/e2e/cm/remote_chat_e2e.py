#!/usr/bin/env python3
"""The floating chat of a remote window under Xvfb, light and dark: kestrune-host --connect,
the toolbar's chat menu opens "Text chat" 12 below its button's top (its first place is stored), a
typed line goes to the peer (session_send_chat) and the peer's answer shows in a second
bubble; a drag of the title bar stores "draggablePositionChat" once, half a second after
it ends; the next window of the same user opens the chat there."""
import json
import os
import re
import subprocess
import time
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "toolbar"))
from e2e_support import Checks, calls, entry, recorded, run_inner, wait_for, write_result, xdo  # noqa: E402
from toolbar_pixels import pixels, raw_rgb, toolbar  # noqa: E402

LOOKS = ("light", "dark")
BLUE_GREY = (0x60, 0x7D, 0x8B)


def geometry(win):
    g = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
    return {k: int(v) for k, v in g.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def rgb(c):
    return tuple(int(c[i:i + 2], 16) for i in (1, 3, 5))


def near(a, b, tol=8):
    return max(abs(x - y) for x, y in zip(a, b)) <= tol


# A run of 236 or more pixels of one colour.
ONE_COLOUR = re.compile(rb"(...)\1{235,}", re.DOTALL)
DARK_GREY = bytes.fromhex("2B2B2B")


def find_chat(png):
    """The chat window's top-left on the screen: the top of a box 250 wide whose inside is
    one colour (the picture under it is a gradient), or None."""
    w, h, data = raw_rgb(png)
    stride = 3 * w
    for y in range(h - 6):
        row = data[y * stride:(y + 1) * stride]
        pos = 0
        while True:
            m = ONE_COLOUR.search(row, pos)
            if not m:
                break
            if m.start() % 3:
                pos = m.start() + 1
                continue
            pos = m.end()
            x, n, c = m.start() // 3, (m.end() - m.start()) // 3, m.group(1)
            below = data[(y + 6) * stride + 3 * x:(y + 6) * stride + 3 * (x + n)]
            if 236 <= n <= 250 and c != DARK_GREY and below == c * n:
                return x - 1, y - 1
    return None


def chat_positions(log):
    return [a[1] for c, a in calls(log) if c == "set_local_ui_option" and a[:1] == ["draggablePositionChat"]]


def inner(host, out, look):
    core = os.path.join(out, "core")
    os.makedirs(core)
    # A pinned toolbar stays open while the pointer crosses the picture.
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"local_ui": {"remoteMenubarState": json.dumps({"pin": True})}}, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "5", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": core, "KR_SYSTEM_APPEARANCE": look,
                "KR_LINK_SOCKET": "kr-e2e-chat-%s-%d" % (look, os.getpid()),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_CLOSE_AFTER_MS"):
        env.pop(k, None)
    result = {"phases": []}
    t0 = time.time()

    def mark(what):
        result["phases"].append("%s %.1f" % (what, time.time() - t0))
    shot = os.path.join(out, "screen.png")

    def capture(name=None):
        subprocess.run(["import", "-window", "root", shot], check=True)
        if name:
            subprocess.run(["cp", shot, os.path.join(out, name)], check=True)
        return shot

    def start(run):
        log = os.path.join(out, "log-%d.txt" % run)
        with open(log, "w") as f:
            p = subprocess.Popen([host, "--connect", "123456789"], env=env, stdout=f, stderr=subprocess.STDOUT)
        return p, log

    def open_chat(p, log, shown):
        """Waits for the picture and the toolbar, and opens the chat from its menu; shown() tells
        it opened."""
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))
        wait_for("frames", lambda: len([a for c, a in calls(log) if c == "session_next_rgba" and a[0] == sid]) >= 3)
        g = geometry(win)

        def bar():
            w, px, row, handle = toolbar(capture(), "%dx%d+%d+%d" % (g["WIDTH"], 220, g["X"], g["Y"]))
            return (w, px, row) if row else None
        w, px, row = wait_for("the toolbar", bar)
        mark("toolbar")
        # The buttons on the row's middle line: coloured squares; the chat menu is the fourth
        # blue one after the pin (pin, control, display, keyboard, chat).
        y = row["y"] + 18
        blues, x = [], row["x0"]
        while x <= row["x1"]:
            c = rgb(px.get((x, y), "#000000"))
            if c[2] > 200 and c[0] < 90:
                x0 = x
                while x <= row["x1"] and rgb(px.get((x, y), "#000000"))[2] > 150:
                    x += 1
                blues.append((x0 + x) // 2)
            x += 1
        result["blue_buttons"] = len(blues)
        cx, cy = g["X"] + blues[4], g["Y"] + y
        # Over the picture first, so the window has the pointer before the button's click.
        moves = sum(1 for c, _ in calls(log) if c == "session_send_mouse")
        xdo("mousemove", cx, g["Y"] + 300)
        wait_for("the pointer over the picture",
                 lambda: sum(1 for c, _ in calls(log) if c == "session_send_mouse") > moves)
        xdo("mousemove", cx, cy)

        def menu():
            # The button's menu: a popup below it, two entries high (its tooltip is one line).
            for w in xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".*").split():
                if w == win:
                    continue
                m = geometry(w)
                if m.get("HEIGHT", 0) >= 40 and m.get("Y", 0) > cy and abs(m.get("X", 0) - cx) < 300:
                    return m
            return None

        def within(seconds, fn):
            end = time.time() + seconds
            while time.time() < end:
                v = fn()
                if v:
                    return v
                time.sleep(0.2)
            return None
        for _ in range(4):
            xdo("mousemove", cx, cy)
            xdo("click", 1)
            m = within(15, menu)
            mark("menu %s" % bool(m))
            if not m:
                continue
            # "Text chat" is the first entry.
            xdo("mousemove", m["X"] + m["WIDTH"] // 2, m["Y"] + m["HEIGHT"] // 4)
            xdo("click", 1)
            if within(15, lambda: not menu() and shown()):
                mark("chat")
                break
            xdo("key", "Escape")
        return win, sid, g, cx

    p, log = start(1)
    with recorded(out, result, p):
        win, sid, g, button_x = open_chat(p, log, lambda: chat_positions(log))
        # The first place is stored half a second after it was set.
        first = wait_for("the chat's first place stored", lambda: chat_positions(log))[-1]
        result["first_position"] = first
        fx, fy = (float(v) for v in first.split(","))
        sx, sy = wait_for("the chat window", lambda: find_chat(capture()))
        # Where the page lies on the screen: the chat's place there minus its page place.
        ox, oy = sx - int(fx), sy - int(fy)
        result["page_origin"] = [ox, oy]
        capture("chat-open.png")
        # The line typed into the chat's input reaches the peer, whose answer comes back.
        xdo("mousemove", sx + 100, sy + 350 - 22)
        xdo("click", 1)
        xdo("type", "--delay", "40", "hello peer")
        xdo("key", "Return")
        sent = wait_for("session_send_chat", lambda: [a for c, a in calls(log) if c == "session_send_chat"])
        result["sent"] = sent[0]

        def answer_bubble():
            # A peer bubble at the left of the list, below the own one.
            _, _, px = pixels(capture(), "240x270+%d+%d" % (sx + 5, sy + 40))
            left = sum(1 for yy in range(270) if near(rgb(px.get((10, yy), "#000000")), BLUE_GREY))
            return left if left > 10 else None
        result["answer_rows"] = wait_for("the peer's answer", answer_bubble)
        mark("answer")
        capture("chat-answer.png")

        # A drag by the title bar; the place is stored once, 500 ms after the drag.
        before = len(chat_positions(log))
        hx, hy = sx + 60, sy + 19
        xdo("mousemove", hx, hy)
        xdo("mousedown", 1)
        for i in range(1, 11):
            xdo("mousemove", hx - 30 * i, hy + 20 * i)
        xdo("mouseup", 1)
        moved = wait_for("the dragged place stored", lambda: chat_positions(log)[before:])
        result["stored_after_drag"] = moved
        capture("chat-dragged.png")
        result["drag_ok"] = True
    # The next window of the same user opens the chat where it was left.
    p, log = start(2)
    with recorded(out, result, p):
        win, sid, g, _ = open_chat(p, log, lambda: find_chat(capture()))

        lx, ly = (int(float(v)) for v in result["stored_after_drag"][-1].split(","))
        ox, oy = result["page_origin"]
        result["reopened_at"] = list(wait_for("the chat window again", lambda: find_chat(capture())))
        result["expected_at"] = [ox + lx, oy + ly]
        capture("chat-reopened.png")
        result["stored_again"] = chat_positions(log)
    write_result(out, result)


def main(host, out):
    check = Checks()
    for look in LOOKS:
        r = run_inner(__file__, host, os.path.join(out, look), look)
        check("error" not in r, "%s: the run completed (%s; %s)" % (look, r.get("error", ""), r.get("phases")))
        check(r.get("blue_buttons", 0) >= 6, "%s: the toolbar's buttons found (%s)" % (look, r.get("blue_buttons")))
        first = r.get("first_position", "")
        check(re.fullmatch(r"\d+(\.\d+)?,\d+(\.\d+)?", first or "") is not None,
              "%s: the first place stored as x,y (%s)" % (look, first))
        check(len(r.get("sent", [])) == 2 and r["sent"][1] == "hello peer",
              "%s: the typed line reached session_send_chat (%s)" % (look, r.get("sent")))
        check(r.get("answer_rows", 0) > 10, "%s: the peer's answer shows" % look)
        moved = r.get("stored_after_drag", [])
        check(len(moved) == 1, "%s: one store after the drag (%s)" % (look, moved))
        if moved and first:
            (x0, y0), (x1, y1) = ([float(v) for v in s.split(",")] for s in (first, moved[-1]))
            check(x1 < x0 and y1 > y0, "%s: the drag moved it left and down (%s -> %s)" % (look, first, moved[-1]))
        at, want = r.get("reopened_at"), r.get("expected_at")
        check(bool(at and want) and abs(at[0] - want[0]) <= 2 and abs(at[1] - want[1]) <= 2,
              "%s: the next window opened the chat at the stored place (%s, expected %s)" % (look, at, want))
        check(r.get("stored_again", None) == [], "%s: a known place is not stored again (%s)"
              % (look, r.get("stored_again")))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
