"""The host's map of shown widgets (KR_WIDGET_MAP=<file>, rewritten every 300 ms): what is on
the screen, by object name or text, with its place; clicks on what it finds; and a host started
with such a map in a folder of its own."""
import json
import os
import subprocess
import time

from e2e_support import wait_for, xdo


def widgets(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return []


def find(path, name=None, text=None, cls=None):
    """The first shown widget with that name, text and class (each when given)."""
    for w in widgets(path):
        if ((name is None or w["name"] == name) and (text is None or w["text"] == text) and
                (cls is None or w["class"] == cls) and w["w"] > 0):
            return w
    return None


def click_at(w, dx=None, dy=None):
    x = w["x"] + (w["w"] // 2 if dx is None else dx)
    y = w["y"] + (w["h"] // 2 if dy is None else dy)
    xdo("mousemove", x, y)
    time.sleep(0.15)
    xdo("click", 1)


def click(path, what, name=None, text=None, cls=None):
    w = wait_for(what, lambda: find(path, name, text, cls))
    click_at(w)
    return w


def start_host(host, out, look, tag, args=(), extra=None):
    """kestrune-host with `args`, its stores, log and widget map under `out`, in the "light" or
    "dark" look; returns the process, its log and its map."""
    core = os.path.join(out, "core")
    os.makedirs(core, exist_ok=True)
    wmap = os.path.join(out, "widgets.json")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_WIDGET_MAP": wmap, "KR_SYSTEM_APPEARANCE": look,
                "KR_LINK_SOCKET": "kr-e2e-%s-%d-%s" % (tag, os.getpid(), look),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_CLOSE_AFTER_MS"):
        env.pop(k, None)
    env.update(extra or {})
    log = os.path.join(out, "log.txt")
    with open(log, "w") as f:
        p = subprocess.Popen([host] + list(args), env=env, stdout=f, stderr=subprocess.STDOUT)
    return p, log, wmap
