#!/usr/bin/env python3
"""kestrune-host --terminal and --port-forward under Xvfb, driven with xdotool, in the light and
dark themes and the pseudo-locale "xx".

Terminal: `ls --color=always` in the peer's home (a folder with a sub-folder) paints the folder
in the palette's blue; `stty size` before and after the window is resized prints what the view
told the shell; "New tab" of the tab's menu opens a second shell over the same session, with no
"Connecting...". Port forward: a rule from a free port to a loopback echo server, added through
the page's fields, carries a line there and back unchanged."""
import json
import os
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, entry, geometry, grab, recorded, region_is, run_inner, wait_for, xdo  # noqa: E402

# The popup card, light and dark.
CARDS = [(255, 255, 255), (0x24, 0x25, 0x2B)]

PEER = "123456789"
BLUE = (0x24, 0x72, 0xC8)


def count(rows, colour):
    return sum(1 for r in rows for p in r if p == colour)


def prepare(out, theme):
    env = dict(os.environ)
    core = os.path.join(out, "core")
    home = os.path.join(core, "peers", PEER, "home")
    os.makedirs(os.path.join(home, "projects", "src"), exist_ok=True)
    open(os.path.join(home, "notes.txt"), "w").close()
    if theme == "xx":
        with open(os.path.join(core, "standin.json"), "w") as f:
            json.dump({"local": {"lang": "xx"}}, f)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light",
                "KR_LINK_SOCKET": "kr-e2e-transfer-%d-%s" % (os.getpid(), theme),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    return env, home


def start(host, out, env, *args):
    log = os.path.join(out, "log.txt")
    with open(log, "w") as f:
        p = subprocess.Popen([host] + list(args), env=env, stdout=f, stderr=subprocess.STDOUT)
    return p, log


def window(p, name):
    win = wait_for(name, lambda: xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".+").split())[0]
    xdo("windowfocus", "--sync", win)
    return win


def click_into(win, g):
    """Xvfb has no window manager to make the window active: a click into the view does."""
    xdo("mousemove", "--window", win, g["WIDTH"] // 2, g["HEIGHT"] // 2, "click", "1")


def type_line(text):
    xdo("type", "--delay", "15", text)
    xdo("key", "Return")


def read_file(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return text or None
    except FileNotFoundError:
        return None


def terminal_inner(host, out, theme):
    env, home = prepare(out, theme)
    result = {"theme": theme}
    p, log = start(host, out, env, "--terminal", PEER)
    with recorded(out, result, p):
        win = window(p, "the terminal window")
        wait_for("the shell", lambda: any(c == "session_open_terminal" for c, _ in calls(log)))
        g = geometry(win)
        click_into(win, g)
        type_line("ls --color=always")
        shot = os.path.join(out, "listing.png")
        rows = wait_for("the blue folder", lambda: (lambda r: r if count(r, BLUE) > 30 else None)(grab(shot, g)))
        result["blue"] = count(rows, BLUE)
        # The ground in the lower half, away from any text.
        result["ground"] = rows[g["HEIGHT"] - 20][g["WIDTH"] - 20]

        type_line("stty size | tee size1.txt")
        result["size1"] = wait_for("stty size", lambda: read_file(os.path.join(home, "size1.txt")))
        resizes = len([a for c, a in calls(log) if c == "session_resize_terminal"])
        xdo("windowsize", "--sync", win, 900, 600)
        wait_for("the resize", lambda: len([a for c, a in calls(log) if c == "session_resize_terminal"]) > resizes)
        last = [a for c, a in calls(log) if c == "session_resize_terminal"][-1]
        result["resized_to"] = "%d %d" % (last[2], last[3])
        click_into(win, geometry(win))
        type_line("stty size | tee size2.txt")
        result["size2"] = wait_for("stty size again", lambda: read_file(os.path.join(home, "size2.txt")))

        # A second tab from the tab's menu: the same session, its shell at once.
        # The tab starts right of the window buttons' 78-px blank; its menu is a card in the
        # window, below the pointer.
        xdo("mousemove", "--window", win, 78 + 30, 14, "click", "3")
        g = geometry(win)
        wait_for("the tab menu", lambda: region_is(g["X"] + 78 + 40, g["Y"] + 14 + 4, 8, 3, CARDS))
        xdo("key", "Down", "Return")
        wait_for("the second shell", lambda: any(c == "session_open_terminal" and a[1] == 2 for c, a in calls(log)))
        g = geometry(win)
        click_into(win, g)
        type_line("ls --color=always")
        rows = wait_for("the second listing",
                        lambda: (lambda r: r if count(r, BLUE) > 30 else None)(grab(os.path.join(out, "two-tabs.png"), g)))
        result["adds"] = len([a for c, a in calls(log) if c == "session_add_sync" and a[6] is True])
        with open(log, errors="replace") as f:
            text = f.read()
        result["reused"] = "Reusing existing connection for peer %s. Reference count: 2" % PEER in text
        result["shells"] = [a[1] for c, a in calls(log) if c == "session_open_terminal"]


class Echo:
    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            c, _ = self.server.accept()
            threading.Thread(target=self.echo, args=(c,), daemon=True).start()

    @staticmethod
    def echo(c):
        while True:
            data = c.recv(65536)
            if not data:
                break
            c.sendall(data)
        c.close()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def through(port, line):
    """What comes back of a line sent to the port; None while nothing listens there."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(line)
            back = b""
            while len(back) < len(line):
                data = s.recv(65536)
                if not data:
                    break
                back += data
            return back
    except OSError:
        return None


def port_forward_inner(host, out, theme):
    env, _ = prepare(out, theme)
    echo = Echo()
    local = free_port()
    result = {"theme": theme, "local": local, "echo": echo.port}
    p, log = start(host, out, env, "--port-forward", PEER)
    with recorded(out, result, p):
        win = window(p, "the port-forward window")
        wait_for("the session", lambda: any(c == "session_start" for c, _ in calls(log)))
        g = geometry(win)
        w = g["WIDTH"]
        grab(os.path.join(out, "empty.png"), g)
        # The add row: local port, remote host (left empty), remote port, Add.
        for x, text in ((int(w * 0.15), str(local)), (int(w * 0.77), str(echo.port))):
            xdo("mousemove", "--window", win, x, 84, "click", "1")
            xdo("type", "--delay", "15", text)
        xdo("mousemove", "--window", win, w - 60, 84, "click", "1")
        wait_for("the rule", lambda: [a for c, a in calls(log) if c == "session_add_port_forward"])
        result["added"] = [a[1:] for c, a in calls(log) if c == "session_add_port_forward"]
        line = ("through %s %s\n" % (PEER, theme)).encode()
        result["sent"] = line.decode()
        result["back"] = wait_for("the line back", lambda: through(local, line)).decode()
        wait_for("the listed rule", lambda: [a for c, a in calls(log) if c == "main_get_peer_sync"])
        grab(os.path.join(out, "rules.png"), g)


def inner(host, out, kind, theme):
    (terminal_inner if kind == "terminal" else port_forward_inner)(host, out, theme)


def main(host, out):
    check = Checks()
    for theme in ("light", "dark", "xx"):
        t = run_inner(__file__, host, os.path.join(out, "terminal-" + theme), "terminal", theme)
        check("error" not in t, "%s terminal ran: %s" % (theme, t.get("error", "")))
        check(t.get("blue", 0) > 30, "%s: the folder is drawn in blue (%d pixels)" % (theme, t.get("blue", 0)))
        if theme == "dark":
            ground = t.get("ground", (255, 255, 255))
            check(max(ground) < 0x40, "dark: the ground is dark %s" % (ground,))
        s1, s2 = t.get("size1"), t.get("size2")
        check(s1 and s2 and s1 != s2, "%s: stty size follows the window (%s, then %s)" % (theme, s1, s2))
        check(s2 == t.get("resized_to"), "%s: the shell has the size the view sent (%s)" % (theme, t.get("resized_to")))
        check(t.get("adds") == 1 and t.get("reused"), "%s: two tabs, one session (%s adds)" % (theme, t.get("adds")))
        check(t.get("shells") == [1, 2], "%s: shells 1 and 2 opened (%s)" % (theme, t.get("shells")))

        f = run_inner(__file__, host, os.path.join(out, "forward-" + theme), "forward", theme)
        check("error" not in f, "%s port forward ran: %s" % (theme, f.get("error", "")))
        check(f.get("added") == [[f.get("local"), "localhost", f.get("echo")]],
              "%s: the rule goes to localhost (%s)" % (theme, f.get("added")))
        check(f.get("back") == f.get("sent") and f.get("sent"), "%s: the line comes back unchanged" % theme)
    return check.result()


entry(inner, main)
