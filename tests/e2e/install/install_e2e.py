#!/usr/bin/env python3
"""kestrune-host --install under Xvfb, driven with xdotool, in the light and dark themes and the
pseudo-locale "xx": the 800x600 window shows the core's proposal (start menu off, desktop icon
and printer on); a first "Accept and Install" that the core refuses is reported and the page
can be used again; the second one hands " desktopicon printer" and the folder to the core and
locks the page, and once the core has installed the process ends. In light and dark, Cancel
and the close button of the window's own bar end the process too."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, entry, geometry, grab, patch_centre, recorded, run_inner, wait_for, xdo  # noqa: E402
from widget_map import click, start_host  # noqa: E402

OPTIONS = '{"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"yes"}'
FOLDER = "/opt/Kestrune E2E"


def is_filled_blue(r, g, b):
    return b > 200 and r < 40 and g < 140


def filled_button(rows):
    """The centre of the filled (blue) button: the page's only large patch of that blue."""
    return patch_centre(rows, is_filled_blue)


def windows(p, name=".*"):
    """The host's shown windows (".+": those with a name, the page's)."""
    return set(xdo("search", "--onlyvisible", "--pid", p.pid, "--name", name).split())


def count_red(rows):
    return sum(1 for r in rows for (cr, cg, cb) in r if cr > 220 and 50 < cg < 90 and 40 < cb < 80)


def ctl(tool, sock, *words):
    return subprocess.run([tool, "--socket", sock] + list(words), stdout=subprocess.PIPE, text=True).stdout.strip()


def inner(host, out, theme, tool):
    env = dict(os.environ)
    core = os.path.join(out, "core")
    os.makedirs(core, exist_ok=True)
    if theme == "xx":
        with open(os.path.join(core, "standin.json"), "w") as f:
            json.dump({"local": {"lang": "xx"}}, f)
    sock = os.path.join(out, "control.sock")
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_STANDIN_CONTROL": sock, "KR_STANDIN_INSTALL_OPTIONS": OPTIONS, "KR_STANDIN_INSTALL_MS": "8000",
                "KR_STANDIN_INSTALL_PATH": FOLDER,
                "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light",
                "KR_LINK_SOCKET": "kr-e2e-install-%d-%s" % (os.getpid(), theme),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    log = os.path.join(out, "log.txt")
    result = {"theme": theme}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--install"], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = sorted(wait_for("the installer window", lambda: windows(p, ".+")))[0]
        wait_for("the proposal", lambda: "install_install_options" in [c for c, _ in calls(log)])
        g = geometry(win)
        result["size"] = [g["WIDTH"], g["HEIGHT"]]
        rows = wait_for("the page", lambda: (lambda r: r if filled_button(r) else None)(grab(os.path.join(out, "page.png"), g)))
        bx, by = filled_button(rows)
        wait_for("the control socket", lambda: os.path.exists(sock))
        result["scripted"] = ctl(tool, sock, "once", "install_install_me", '{"error":["install","Access denied",null]}')
        xdo("mousemove", "--window", win, bx, by, "click", "1")
        wait_for("the refusal", lambda: "Installation failed" in open(log, errors="replace").read())
        after = wait_for("the error line", lambda: (lambda r: r if count_red(r) > 50 else None)(
            grab(os.path.join(out, "refused.png"), g)))
        result["red_after_refusal"] = count_red(after)
        # The page came back: the same button installs for real now.
        bx, by = filled_button(after)
        xdo("mousemove", "--window", win, bx, by, "click", "1")
        installs = wait_for("the second install", lambda: (lambda a: a if len(a) >= 2 else None)(
            [args for c, args in calls(log) if c == "install_install_me"]))
        result["installs"] = installs
        locked = grab(os.path.join(out, "installing.png"), g)
        # Locked: the button is drawn disabled (none of that blue left where it was).
        near = (bx - 60, by - 15, bx + 60, by + 15)
        result["locked_button"] = patch_centre(locked, is_filled_blue, 20, near) is None
        xdo("mousemove", "--window", win, bx, by, "click", "1")
        # Then the pointer rests on the licence link until its tooltip shows: the host has
        # handled the click before it (X delivers events in order).
        link = patch_centre(locked, is_filled_blue, 20, (0, 0, g["WIDTH"], by - 30))
        shown = windows(p)
        xdo("mousemove", "--window", win, link[0], link[1])
        wait_for("the link's tooltip", lambda: windows(p) - shown)
        result["installs_after_click"] = len([1 for c, _ in calls(log) if c == "install_install_me"])
        # The core reports the installation done: the window closes and the process ends.
        result["exit_after_install"] = wait_for("the end after installing", lambda: p.poll() is not None and [p.returncode])[0]


def leave(host, out, theme, how):
    """The installer left by Cancel or by the bar's close button: the process ends."""
    p, log, wmap = start_host(host, out, theme, "install-" + how, ["--install"])
    result = {"theme": theme, "how": how}
    with recorded(out, result, p):
        win = sorted(wait_for("the installer window", lambda: windows(p, ".+")))[0]
        g = geometry(win)
        wait_for("the page", lambda: (lambda r: r if filled_button(r) else None)(grab(os.path.join(out, "page.png"), g)))
        if how == "cancel":
            click(wmap, "Cancel", name="krInstallCancel")
        else:
            # The close button: the first of the three at the bar's left.
            xdo("mousemove", "--window", win, 14, 14, "click", "1")
        result["exit"] = wait_for("the process to end", lambda: p.poll() is not None and [p.returncode])[0]


def main(host, out):
    tool = os.environ.get("KR_STANDIN_CTL")
    check = Checks()
    for theme in ("light", "dark"):
        for how in ("cancel", "close"):
            r = run_inner(__file__, host, os.path.join(out, "%s-%s" % (how, theme)), theme, "leave:" + how)
            print(json.dumps(r))
            check("error" not in r, "%s: %s ran to the end (%s)" % (theme, how, r.get("error", "")))
            check(r.get("exit") == 0, "%s: %s ends the process (%s)" % (theme, how, r.get("exit")))
    for theme in ("light", "dark", "xx"):
        r = run_inner(__file__, host, os.path.join(out, theme), theme, tool)
        print(json.dumps(r))
        check("error" not in r, theme + ": ran to the end (%s)" % r.get("error", ""))
        if "error" in r:
            continue
        check(r["size"] == [800, 600], theme + ": 800x600 window")
        check(r["scripted"] == "ok", theme + ": the core refuses the first install")
        check(r["red_after_refusal"] > 50, theme + ": the refusal is shown")
        check(len(r["installs"]) == 2 and all(a == [" desktopicon printer", FOLDER] for a in r["installs"]),
              theme + ": both tries hand the chosen options and the folder")
        check(r["locked_button"], theme + ": the page is locked while installing")
        check(r["installs_after_click"] == 2, theme + ": a click on the locked page does nothing")
        check(r.get("exit_after_install") == 0, theme + ": the finished installation ends the process")
    return check.result()


if __name__ == "__main__":
    entry(lambda host, out, theme, tool: leave(host, out, theme, tool.split(":", 1)[1]) if tool.startswith("leave:")
          else inner(host, out, theme, tool), main)
