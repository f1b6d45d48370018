"""The host's map of shown widgets (KR_WIDGET_MAP=<file>, rewritten every 300 ms): what is on
the screen, by object name or text, with its place; and clicks on what it finds."""
import json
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
