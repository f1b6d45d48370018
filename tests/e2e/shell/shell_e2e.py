#!/usr/bin/env python3
"""The window shell of a remote window under Xvfb, once per look (light, dark, and the
stand-in's pseudo-locale "xx"): kestrune-host --connect and 14 later starts that hand their
own --connect over give one remote window of 15 tabs; the drop-down of hidden tabs opens
and choosing its first row selects that tab; a right click on a tab opens its menu, whose
"Hide Toolbar" reaches the session; the window's own close button asks "Disconnect all
devices?", OK closes the 15 sessions, the window hides and the main window is told "hide".
The screens along the way are kept in out/<look>/*.png, the main window's own in
out/<look>/main/win-0.png."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import DEADLINE, Checks, calls, entry, log_lines, recorded, region_is, run_inner, wait_for, write_result, xdo  # noqa: E402

PEERS = ["1000000%02d" % i for i in range(1, 16)]
LOOKS = ("light", "dark", "xx")
# The popup card and the dialog, light and dark.
CARDS = [(255, 255, 255), (0x24, 0x25, 0x2B), (0x18, 0x19, 0x1E)]


def geometry(wid):
    out = xdo("getwindowgeometry", "--shell", wid)
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return [int(g.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT")]


def title(wid):
    return xdo("getwindowname", wid).strip()


def shot(wid, path):
    subprocess.run(["import", "-window", wid, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def bar_pixels(path):
    return subprocess.run(["convert", path, "-crop", "4000x28+0+0", "+repage", "ppm:-"], stdout=subprocess.PIPE).stdout


def settled_shot(wid, path):
    """Waits until the tab bar looks the same in two shots in a row (its scrolling done)."""
    last = [None]

    def same():
        shot(wid, path)
        bar = bar_pixels(path)
        ok, last[0] = bar == last[0], bar
        return ok

    wait_for("the tab bar to settle", same, step=0.15)
    with open(path, "rb") as f:
        return f.read()


def inner(host, out, look):
    log = os.path.join(out, "log.txt")
    core = os.path.join(out, "core")
    os.makedirs(core)
    store = {"local": {"lang": "xx"}} if look == "xx" else {}
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump(store, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "5", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": core, "KR_LINK_SOCKET": "kr-e2e-shell-%s-%d" % (look, os.getpid()),
                "KR_SYSTEM_APPEARANCE": "dark" if look == "dark" else "light",
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_CLOSE_AFTER_MS"):
        env.pop(k, None)
    result = {"handed": 0}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", PEERS[0]], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        def remote_window():
            for w in xdo("search", "--onlyvisible", "--pid", p.pid, "--name", PEERS[0]).split():
                return w
            return None

        wid = wait_for("the remote window", remote_window)
        for peer in PEERS[1:]:
            r = subprocess.run([host, "--connect", peer], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, timeout=DEADLINE)
            result["handed"] += r.returncode == 0 and "handed to the running application" in r.stdout
        wait_for("15 tabs", lambda: sum("call new_remote_desktop with args" in l for l in log_lines(log)) >= 14)
        wait_for("the last tab selected", lambda: title(wid).startswith(PEERS[-1]))
        wait_for("every session started", lambda: len({a[0] for n, a in calls(log) if n == "session_start"}) >= 15)
        x, y, w, h = geometry(wid)
        result["frame"] = [x, y, w, h]
        settled_shot(wid, os.path.join(out, "tabs.png"))

        # The drop-down of hidden tabs: at the bar's right, left of "New Connection".
        xdo("mousemove", x + w - 27 - 14, y + 14)
        xdo("click", 1)
        # Its card hangs from the button, pushed left of the window's right edge.
        wait_for("the drop-down", lambda: region_is(x + w - 60, y + 14 + 4, 8, 3, CARDS))
        shot(wid, os.path.join(out, "dropdown.png"))
        xdo("key", "Down")
        xdo("key", "Return")
        result["chosen"] = wait_for("a hidden tab selected", lambda: (lambda t: t if not t.startswith(PEERS[-1])
                                                                       else None)(title(wid)))
        settled_shot(wid, os.path.join(out, "chosen.png"))

        # The tab menu: a right click on the strip's first tab, then its first row.
        xdo("mousemove", x + 78 + 30, y + 14)
        xdo("click", 3)
        wait_for("the tab menu", lambda: region_is(x + 78 + 40, y + 14 + 4, 8, 3, CARDS))
        shot(wid, os.path.join(out, "tabmenu.png"))
        toggles = sum(1 for n, a in calls(log) if n == "session_toggle_option" and "hide-toolbar" in a)
        # The first tab's session is the one whose toolbar goes.
        first = [a[0] for n, a in calls(log) if n == "session_start" and a[1:2] == [PEERS[0]]]
        xdo("key", "Down", "Return")
        wait_for("the toolbar switched", lambda: sum(1 for n, a in calls(log)
                                                     if n == "session_toggle_option" and "hide-toolbar" in a) > toggles)
        result["toggled_first"] = [a[0] for n, a in calls(log) if n == "session_toggle_option"][-1:] == first[:1]
        settled_shot(wid, os.path.join(out, "toolbar-hidden.png"))

        # Our own close button: the red one in the bar's left blank.
        xdo("mousemove", x + 14, y + 14)
        xdo("click", 1)
        # The question's card in the middle of the window.
        wait_for("the question", lambda: region_is(x + w // 2 - 4, y + h // 2 - 40, 8, 3, CARDS))
        shot(wid, os.path.join(out, "confirm.png"))
        result["closes_before_ok"] = sum(1 for n, _ in calls(log) if n == "session_close")
        xdo("key", "Return")
        wait_for("the window hidden", lambda: not remote_window())
        wait_for("15 sessions closed", lambda: len({a[0] for n, a in calls(log) if n == "session_close"}) >= 15)
        result["closed"] = len({a[0] for n, a in calls(log) if n == "session_close"})
        wait_for("the main window told", lambda: any(l.startswith("[Main] call hide with args {\"id\":1} from window 1")
                                                     for l in log_lines(log)))
        result["told"] = True

    # The main window on its own: a shell of kind main with its one Home tab (no strip).
    shots = os.path.join(out, "main")
    env.update({"KR_SHOT_DIR": shots, "KR_SHOT_QUIT": "1", "KR_SHOT_AFTER_MS": "2500",
                "KR_LINK_SOCKET": env["KR_LINK_SOCKET"] + "-main"})
    os.makedirs(shots, exist_ok=True)
    with open(os.path.join(out, "main-log.txt"), "w") as f:
        subprocess.run([host], env=env, stdout=f, stderr=subprocess.STDOUT, timeout=DEADLINE)
    result["main_shot"] = os.path.exists(os.path.join(shots, "win-0.png"))
    write_result(out, result)


def main(host, out):
    check = Checks()
    for look in LOOKS:
        # Fifteen starts of the host in a row: a loaded machine takes minutes for them.
        r = run_inner(__file__, host, os.path.join(out, look), look, timeout=480)
        check("error" not in r, "%s: the run completed (%s)" % (look, r.get("error", "")))
        check(r.get("handed") == 14, "%s: 14 later starts handed over (%s)" % (look, r.get("handed")))
        check(r.get("chosen", "").startswith("1000000"), "%s: the drop-down chose a hidden tab (%s)"
              % (look, r.get("chosen")))
        check(r.get("toggled_first", False), "%s: the tab menu hid the first tab's toolbar" % look)
        check(r.get("closes_before_ok") == 0, "%s: nothing closed before OK" % look)
        check(r.get("closed") == 15, "%s: OK closed the 15 sessions (%s)" % (look, r.get("closed")))
        check(r.get("told", False), "%s: the main window was told \"hide\"" % look)
        check(r.get("main_shot", False), "%s: the main window was shot" % look)
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
