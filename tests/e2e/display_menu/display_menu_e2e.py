#!/usr/bin/env python3
"""kestrune-host --connect 123456789 under xvfb-run with the toolbar pinned: a click on the
display button (the third blue button of the row) opens the display menu, which asks the core
for its values again and hangs below the button as a light panel much taller than the row.
The screen with the menu open is kept as out/menu.png. Choosing "Custom" there opens the
"Custom Image Quality" dialog over the session (light, dark and the pseudo-locale "xx"): its
quality and frame-rate sliders are wide, Escape closes it, and the values reach the session.
Its pictures are kept as out/<theme>/custom-quality.png."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, call_names, calls, click_at, entry, recorded, run_inner, wait_for, widgets, xdo  # noqa: E402


BAR = (0x2B, 0x2B, 0x2B)
ACTIVE = (0x2C, 0x8C, 0xFF)


def picture(png, w, h, x=0, y=0):
    """Rows of RGB triples of a crop, through ImageMagick's PPM output."""
    data = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "ppm:-"],
                          stdout=subprocess.PIPE).stdout
    parts = data.split(maxsplit=4)
    cw, ch, body = int(parts[1]), int(parts[2]), parts[4]
    return [[tuple(body[(r * cw + c) * 3:(r * cw + c) * 3 + 3]) for c in range(cw)] for r in range(ch)]


def toolbar_button(png, n):
    """The middle of the pinned toolbar's n-th blue button (from 0), or None."""
    rows = picture(png, 1600, 400)
    for y, row in enumerate(rows):
        runs, start = [], None
        for x in range(len(row) + 1):
            inside = x < len(row) and row[x] == ACTIVE
            if inside and start is None:
                start = x
            elif not inside and start is not None:
                if x - start >= 6:
                    runs.append((start, x - 1))
                start = None
        if len(runs) >= 5 and runs[0][1] + 3 < len(row) and row[runs[0][1] + 3] == BAR:
            return (runs[n][0] + runs[n][1]) // 2, y + 14
    return None


def display_button(png):
    return toolbar_button(png, 2)


def light_below(png, x, y):
    col = picture(png, 1, 560, x + 40, y + 30)
    return sum(1 for r in col if min(r[0]) > 0xD0)


def open_display_menu(log, out, result, wmap=None, theme="light"):
    """Finds the pinned toolbar's display button, clicks it once the pointer reaches the window
    and waits for the menu's build and its light panel below the button; the screen with the
    menu open is out/menu.png. Returns the button's place and that capture."""
    before = os.path.join(out, "before.png")

    def find():
        subprocess.run(["import", "-window", "root", before], check=True)
        return display_button(before)

    x, y = wait_for("the display button", find)
    result["button"] = [x, y]
    # Over the picture first: the pointer reaches the window.
    xdo("mousemove", x, y + 300)
    wait_for("the pointer over the picture", lambda: "session_send_mouse" in call_names(log))
    # The X server delivers the move before the click: the button sees the pointer first.
    xdo("mousemove", x, y)
    builds = call_names(log).count("session_get_image_quality")
    xdo("click", 1)
    wait_for("the menu's build", lambda: call_names(log).count("session_get_image_quality") > builds)
    shot = os.path.join(out, "menu.png")

    def menu_open():
        subprocess.run(["import", "-window", "root", shot], check=True)
        # The dark panel is told by its entries.
        return light_below(shot, x, y) > 300 if theme == "light" else shown(wmap, "menu-entry")

    result["menu"] = bool(wait_for("the open menu", menu_open))
    return x, y, shot


def shown(wmap, name=None, text=None):
    return [w for w in widgets(wmap) if w["w"] > 0 and (name is None or w["name"] == name)
            and (text is None or text in w["text"])]


def custom_quality(log, out, wmap, result):
    """Chooses Image Quality, then "Custom" in the open menu; the dialog's sliders, Escape, and
    what reached the session."""
    def entry_(text):
        return [w for w in shown(wmap, "menu-entry") if w["text"] in (text, "[[%s]]" % text)]
    click_at(wait_for("the Image Quality entry", lambda: entry_("Image Quality"))[0])
    click_at(wait_for("the Custom entry", lambda: entry_("Custom"))[0])
    title = wait_for("the custom quality dialog", lambda: shown(wmap, "krDialogTitle", "Custom Image Quality"))[0]
    result["title"] = title["text"]
    sliders = wait_for("its sliders", lambda: [w for w in shown(wmap) if w["name"] in ("quality", "fps")])
    result["sliders"] = {w["name"]: [w["w"], w["h"]] for w in sliders}
    result["labels"] = [w["text"] for w in shown(wmap) if w["class"] == "QLabel" and w["y"] >= title["y"]]
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", os.path.join(out, "custom-quality.png")], check=True)
    xdo("key", "Escape")
    result["closed"] = bool(wait_for("the dialog to close", lambda: not shown(wmap, "krDialogTitle")))
    result["custom"] = [a for c, a in calls(log) if c == "session_set_image_quality"]


def inner(host, out, theme="light"):
    log = os.path.join(out, "log.txt")
    core = os.path.join(out, "core")
    os.makedirs(core)
    state = {"local_ui": {"remoteMenubarState": json.dumps({"pin": True})}}
    if theme == "xx":
        state["local"] = {"lang": "xx"}
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump(state, f)
    wmap = os.path.join(out, "widgets.json")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": core, "KR_LINK_SOCKET": "kr-e2e-display-menu-%d-%s" % (os.getpid(), theme),
                "KR_WIDGET_MAP": wmap, "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light",
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    result = {}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", "123456789"], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                 "--name", "Remote Desktop").split())
        wait_for("frames", lambda: call_names(log).count("session_next_rgba") >= 5)
        x, y, shot = open_display_menu(log, out, result, wmap, theme)
        result["light"] = light_below(shot, x, y)
        custom_quality(log, out, wmap, result)


def main(host, out):
    check = Checks()
    for theme in ("light", "dark", "xx"):
        r = run_inner(__file__, host, os.path.join(out, theme), theme)
        check("error" not in r, "%s: the run completed (%s)" % (theme, r.get("error", "")))
        check("button" in r, "%s: the display button is on the pinned toolbar (%s)" % (theme, r.get("button")))
        if theme == "light":
            check(r.get("menu", False), "the menu opened below it (%s light pixels)" % r.get("light"))
        title = r.get("title", "")
        check(title.startswith("[[") == (theme == "xx"), "%s: the dialog's title %r" % (theme, title))
        sliders = r.get("sliders", {})
        check(set(sliders) == {"quality", "fps"} and all(w >= 150 and h >= 12 for w, h in sliders.values()),
              "%s: the quality and frame-rate sliders are wide (%s)" % (theme, sliders))
        if theme == "xx":
            plain = [t for t in r.get("labels", []) if t and not t.startswith("[[") and not t[0].isdigit()]
            check(not plain, "xx: every label of the dialog is translated (%s)" % plain)
        check(r.get("closed", False), "%s: Escape closes the dialog" % theme)
        check(["custom"] in [a[1:] for a in r.get("custom", [])],
              "%s: the session's quality became custom (%s)" % (theme, r.get("custom")))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
