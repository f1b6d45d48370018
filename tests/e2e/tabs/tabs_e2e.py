#!/usr/bin/env python3
"""The tab windows under Xvfb, once per look (light, dark, and the stand-in's pseudo-locale "xx").

Remote: `--connect` of two peers gives one remote window of two tabs; the first peer's
connection is relayed and its fingerprint 45 characters long: hovering its tab's security
picture shows all 45 (OCR); a right click opens the tab menu, whose "Move tab to new window"
gives that peer a remote window of its own, which asks the old one for the session
("get_cached_session_data" {"id","close":true}) and shows the peer's frames; the old tab closes
and the session is never closed.

Terminal: `--terminal` opens one tab labelled "<peer> #1"; Super+T opens shell 2 over the same
session, Super+W closes it (its shell ends on the peer), Super+W with one tab does nothing, and
the bar's "New tab" button opens shell 3. File transfer: `--file-transfer` opens one tab, and
its close button closes the session once and the window. Port forward: `--port-forward` opens
one tab.

In "xx" the tab menus and the tooltip read "[[...]]". The screens are kept in out/<look>/."""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import DEADLINE, Checks, calls, entry, recorded, region_is, run_inner, stop, wait_for, write_result, xdo  # noqa: E402

P1, P2 = "100000101", "100000102"
# 45 characters, easy to read back: digits and capitals that OCR does not confuse (no 0/O,
# 1/I, 5/S, 6/G, 8/B).
FINGERPRINT = "K7M3X9R4T2W4HANCP3C7D2F9H4K3M7P2R9T3W7Y9X4A7E"
LOOKS = ("light", "dark", "xx")
# The popup card, light and dark.
CARDS = [(255, 255, 255), (0x24, 0x25, 0x2B), (0x18, 0x19, 0x1E)]
BAR = 28  # the tab bar's height
GAP = 78  # the blank of the window buttons, left of the first tab


def geometry(wid):
    g = dict(line.split("=", 1) for line in xdo("getwindowgeometry", "--shell", wid).split() if "=" in line)
    return [int(g.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT")]


def title(wid):
    return xdo("getwindowname", wid).strip()


def shot(wid, path):
    subprocess.run(["import", "-window", wid, path], check=True)


def crop(path, x, y, w, h):
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)


def pixels(path):
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def ocr(path, alphabet=None):
    """The text of a screen part: scaled up and made grey first, which small UI text needs;
    `alphabet` limits what it may read."""
    big = path[:-4] + "-big.png"
    subprocess.run(["convert", path, "-colorspace", "Gray", "-resize", "400%", "-normalize", big], check=True)
    extra = ["-c", "tessedit_char_whitelist=" + alphabet] if alphabet else []
    r = subprocess.run(["tesseract", big, "-", "--psm", "6"] + extra, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
    return r.stdout


def squeezed(text):
    return re.sub(r"\s+", "", text).upper()


def log_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def environment(out, look, name):
    core = os.path.join(out, "core")
    os.makedirs(core, exist_ok=True)
    store = {"local": {"lang": "xx"}} if look == "xx" else {}
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump(store, f)
    scenarios = os.path.join(out, "scenarios")
    os.makedirs(scenarios, exist_ok=True)
    with open(os.path.join(scenarios, P1 + ".json"), "w") as f:
        json.dump({"fingerprint": FINGERPRINT, "direct": False}, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "5", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": core, "KR_STANDIN_SCENARIO_DIR": scenarios,
                "KR_LINK_SOCKET": "kr-e2e-tabs-%s-%s-%d" % (name, look, os.getpid()),
                "KR_SYSTEM_APPEARANCE": "dark" if look == "dark" else "light",
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_CLOSE_AFTER_MS"):
        env.pop(k, None)
    return env


def start(host, out, env, name, *args):
    log = os.path.join(out, name + "-log.txt")
    with open(log, "w") as f:
        p = subprocess.Popen([host] + list(args), env=env, stdout=f, stderr=subprocess.STDOUT)
    return p, log


def windows_named(p, name):
    return xdo("search", "--onlyvisible", "--pid", p.pid, "--name", name).split()


def remote_inner(host, out, look):
    env = environment(out, look, "remote")
    result = {}
    p, log = start(host, out, env, "remote", "--connect", P1)
    with recorded(out, result, p):
        wid = wait_for("the remote window", lambda: (windows_named(p, P1) or [None])[0])
        # With a link's password, which no line of the App's own may show.
        r = subprocess.run([host, "--connect", P2, "--password", "secret-pw"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=DEADLINE)
        result["handed"] = r.returncode == 0 and "handed to the running application" in r.stdout
        wait_for("two sessions", lambda: len({a[0] for n, a in calls(log) if n == "session_start"}) >= 2)
        first = [a[0] for n, a in calls(log) if n == "session_start" and a[1:2] == [P1]][0]
        wait_for("the second tab shown", lambda: title(wid).startswith(P2))
        x, y, w, h = geometry(wid)
        # Both labels carry their connection's picture once connected: the first tab widens.
        bar = os.path.join(out, "bar.png")

        def pictured():
            crop(bar, x + GAP, y, 400, BAR)
            return len(set(pixels(bar))) > 20

        wait_for("the security pictures", pictured)
        shot(wid, os.path.join(out, "two-tabs.png"))

        # The first tab's security picture: icon (18 + 5) after 10 px of padding.
        xdo("mousemove", x + GAP + 10 + 23 + 9, y + BAR // 2)
        tip = os.path.join(out, "tooltip.png")

        def tooltip():
            crop(tip, x + GAP, y + BAR // 2 + 4, 440, 140)
            text = ocr(tip)
            return text if FINGERPRINT[-5:] in squeezed(text) or "PRINT" in squeezed(text) else None

        result["tooltip"] = wait_for("the fingerprint tooltip", tooltip, step=0.5)
        # Once up, read it again: the first read may have caught it mid-paint. The fingerprint
        # is read once more with the letters it may hold only.
        result["tooltip"] = ocr(tip)
        result["tooltip_fingerprint"] = ocr(tip, "".join(sorted(set(FINGERPRINT))) + ":[]")

        # The tab menu: a right click on the first tab's label.
        xdo("mousemove", x + GAP + 10 + 23 + 23 + 20, y + BAR // 2)
        xdo("click", 3)
        mx = x + GAP + 10 + 23 + 23 + 20
        wait_for("the tab menu", lambda: region_is(mx + 10, y + BAR // 2 + 4, 8, 3, CARDS))
        menu = os.path.join(out, "tabmenu.png")
        crop(menu, mx, y + BAR // 2, 320, 190)
        result["menu"] = ocr(menu)
        shot(wid, os.path.join(out, "tabmenu-window.png"))
        # Its second row: "Move tab to new window".
        xdo("key", "Down", "Down", "Return")
        asked = '[Remote Page] call get_cached_session_data with args {"id":"%s","close":true} from window' % P1
        wait_for("the hand-over", lambda: asked in log_text(log))
        result["asked"] = True
        moved = wait_for("the moved tab's window", lambda: ([v for v in windows_named(p, P1) if v != wid] or [None])[0])
        # Its frames: the peer's red block.
        mshot = os.path.join(out, "moved.png")

        def frames():
            shot(moved, mshot)
            return sum(1 for px in pixels(mshot) if px == (255, 0, 0)) >= 100

        wait_for("the moved session's frames", frames, step=0.3)
        result["moved_frames"] = True
        wait_for("the old window keeps the other peer", lambda: title(wid).startswith(P2))
        shot(wid, os.path.join(out, "left-behind.png"))
        result["kept_alive"] = not any(n == "session_close" and a[:1] == [first] for n, a in calls(log))
        result["restarted_same"] = sum(1 for n, a in calls(log) if n == "session_start" and a[:1] == [first]) >= 2
        text = log_text(log)
        result["password_free"] = not [l for l in text.splitlines() if "secret-pw" in l and not l.startswith("[core] ")]
        result["password_redacted"] = '"password":"***"' in text


def terminal_part(host, out, env, result):
    peer = P2
    p, log = start(host, out, env, "terminal", "--terminal", peer)
    try:
        win = wait_for("the terminal window", lambda: (windows_named(p, ".+") or [None])[0])
        xdo("windowfocus", "--sync", win)
        wait_for("shell 1", lambda: [a for n, a in calls(log) if n == "session_open_terminal" and a[1] == 1])
        x, y, w, h = geometry(win)
        xdo("mousemove", "--window", win, w // 2, h // 2, "click", "1")
        bar = os.path.join(out, "terminal-bar.png")
        crop(bar, x + GAP, y, 300, BAR)
        result["terminal_label"] = ocr(bar)
        shot(win, os.path.join(out, "terminal-one.png"))

        def shells():
            return [a[1] for n, a in calls(log) if n == "session_open_terminal"]

        xdo("key", "super+t")
        wait_for("shell 2", lambda: 2 in shells())
        shot(win, os.path.join(out, "terminal-two.png"))
        xdo("key", "super+w")
        wait_for("shell 2 closed", lambda: [a for n, a in calls(log) if n == "session_close_terminal"])
        result["closed_shells"] = [a[1] for n, a in calls(log) if n == "session_close_terminal"]
        # With one tab Super+W is not the window's: the next Super+T still finds the window.
        xdo("key", "super+w")
        xdo("key", "super+t")
        wait_for("shell 3", lambda: 3 in shells())
        result["closed_after_single"] = [a[1] for n, a in calls(log) if n == "session_close_terminal"]
        # The "New tab" button at the bar's right end.
        xdo("mousemove", x + w - 14, y + BAR // 2, "click", "1")
        wait_for("shell 4", lambda: 4 in shells())
        result["shells"] = shells()
        labels = os.path.join(out, "terminal-labels.png")

        def three_labels():
            crop(labels, x + GAP, y, 500, BAR)
            text = squeezed(ocr(labels))
            return text if "#4" in text else None

        result["terminal_labels"] = wait_for("three tabs drawn", three_labels, step=0.3)
        shot(win, os.path.join(out, "terminal-three.png"))
        # The tab menu of the first tab.
        xdo("mousemove", x + GAP + 40, y + BAR // 2)
        xdo("click", 3)
        wait_for("the terminal tab menu", lambda: region_is(x + GAP + 50, y + BAR // 2 + 4, 8, 3, CARDS))
        menu = os.path.join(out, "terminal-menu.png")
        crop(menu, x + GAP + 40, y + BAR // 2, 360, 90)
        result["terminal_menu"] = ocr(menu)
        xdo("key", "Escape")
        result["session_adds"] = len([a for n, a in calls(log) if n == "session_add_sync"])
    finally:
        stop(p)


def close_button_of_first_tab(win, out, name):
    """Hovering the first tab shows its close box at the tab's right end: found from the
    columns that the hover changed."""
    x, y, w, h = geometry(win)
    before = os.path.join(out, name + "-bar.png")
    crop(before, x + GAP, y, 400, BAR)
    still = pixels(before)
    xdo("mousemove", x + GAP + 30, y + BAR // 2)
    hover = os.path.join(out, name + "-bar-hover.png")

    def changed():
        crop(hover, x + GAP, y, 400, BAR)
        now = pixels(hover)
        cols = {i % 400 for i, (a, b) in enumerate(zip(still, now)) if max(abs(c - d) for c, d in zip(a, b)) > 40}
        return max(cols) if cols else None

    right = wait_for("the close box", changed)
    return x + GAP + right - 8, y + BAR // 2


def file_transfer_part(host, out, env, result):
    p, log = start(host, out, env, "files", "--file-transfer", P2)
    try:
        win = wait_for("the file-transfer window", lambda: (windows_named(p, ".+") or [None])[0])
        wait_for("the session", lambda: [a for n, a in calls(log) if n == "session_start"])
        shot(win, os.path.join(out, "files-one.png"))
        cx, cy = close_button_of_first_tab(win, out, "files")
        xdo("mousemove", cx, cy, "click", "1")
        wait_for("the window closed", lambda: not windows_named(p, ".+"))
        sid = [a[0] for n, a in calls(log) if n == "session_start"][0]
        wait_for("the session closed", lambda: [a for n, a in calls(log) if n == "session_close" and a[:1] == [sid]])
        result["files_closes"] = sum(1 for n, a in calls(log) if n == "session_close" and a[:1] == [sid])
        result["files_window_closed"] = True
    finally:
        stop(p)


def port_forward_part(host, out, env, result):
    p, log = start(host, out, env, "forward", "--port-forward", P2)
    try:
        win = wait_for("the port-forward window", lambda: (windows_named(p, ".+") or [None])[0])
        wait_for("the session", lambda: [a for n, a in calls(log) if n == "session_start"])
        shot(win, os.path.join(out, "forward-one.png"))
        result["forward_starts"] = len([a for n, a in calls(log) if n == "session_start"])
        result["forward_title"] = title(win)
    finally:
        stop(p)


def others_inner(host, out, look):
    env = environment(out, look, "others")
    result = {}
    try:
        for part in (terminal_part, file_transfer_part, port_forward_part):
            part(host, out, env, result)
    except RuntimeError as e:
        result["error"] = str(e)
    write_result(out, result)


def inner(host, out, kind, look):
    (remote_inner if kind == "remote" else others_inner)(host, out, look)


def main(host, out):
    check = Checks()
    for look in LOOKS:
        r = run_inner(__file__, host, os.path.join(out, look, "remote"), "remote", look, timeout=400)
        check("error" not in r, "%s: the remote run completed (%s)" % (look, r.get("error", "")))
        check(r.get("handed", False), "%s: the second --connect was handed over" % look)
        lines = [squeezed(l) for l in r.get("tooltip_fingerprint", "").splitlines()]
        check(FINGERPRINT[:40] in lines and FINGERPRINT[40:] in lines,
              "%s: the tooltip shows all 45 characters of the fingerprint, 40 then 5 (%r)"
              % (look, r.get("tooltip_fingerprint")))
        menu = r.get("menu", "")
        if look == "xx":
            check("[[" in r.get("tooltip", "") and menu.count("[[") >= 3,
                  "xx: the tooltip and the tab menu are translated (%r / %r)" % (r.get("tooltip"), menu))
        else:
            check("Move tab" in menu and "Fingerprint" in menu, "%s: the tab menu offers the move (%r)" % (look, menu))
        check(r.get("asked", False), "%s: the new window asked for the session, closing the old tab" % look)
        check(r.get("moved_frames", False), "%s: the new window shows the peer's frames" % look)
        check(r.get("kept_alive", False), "%s: the moved session was never closed" % look)
        check(r.get("restarted_same", False), "%s: the new window took the same session id" % look)
        check(r.get("password_free", False) and r.get("password_redacted", False),
              "%s: the link's password is in no App log line, its calls show \"***\"" % look)

        o = run_inner(__file__, host, os.path.join(out, look, "others"), "others", look, timeout=400)
        check("error" not in o, "%s: the terminal, file-transfer and port-forward runs completed (%s)"
              % (look, o.get("error", "")))
        label = squeezed(o.get("terminal_label", ""))
        check(P2 + "#1" in label, "%s: the terminal tab reads \"<peer> #1\" (%r)" % (look, o.get("terminal_label")))
        labels = o.get("terminal_labels", "")
        check(all(P2 + n in labels for n in ("#1", "#3", "#4")) and "#2" not in labels,
              "%s: the tabs read #1, #3, #4 after #2 closed (%r)" % (look, labels))
        check(o.get("closed_shells") == [2], "%s: Super+W ended shell 2 only (%s)" % (look, o.get("closed_shells")))
        check(o.get("closed_after_single") == [2], "%s: Super+W with one tab closed nothing" % look)
        check(o.get("shells") == [1, 2, 3, 4], "%s: Super+T and New tab opened shells 2 to 4 (%s)"
              % (look, o.get("shells")))
        check(o.get("session_adds") == 1, "%s: one terminal session for all tabs (%s)" % (look, o.get("session_adds")))
        tmenu = o.get("terminal_menu", "")
        if look == "xx":
            check(tmenu.count("[[") >= 2, "xx: the terminal tab menu is translated (%r)" % tmenu)
        else:
            check("New tab" in tmenu and "Keep" in tmenu, "%s: the terminal tab menu (%r)" % (look, tmenu))
        check(o.get("files_window_closed", False) and o.get("files_closes") == 1,
              "%s: the last file-transfer tab's close button closed its session once and the window (%s)"
              % (look, o.get("files_closes")))
        check(o.get("forward_starts") == 1, "%s: the port-forward window opened one session" % look)
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
