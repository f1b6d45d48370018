"""A host started with its map of shown widgets (KR_WIDGET_MAP) in a folder of its own; what is
on the screen is read and clicked through the e2e support's map readers."""
import os
import subprocess

from e2e_support import click, click_at, find, widgets  # noqa: F401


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
