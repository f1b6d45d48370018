#!/usr/bin/env python3
"""kestrune-host --connect 123456789 under xvfb-run with the stand-in core: the remote window
shows its toolbar over the page.

Collapsed, only the handle is drawn; hidden, nothing at all. With the pin stored and the
handle's place stored for the peer ("remote-menubar-drag-x"
0.25), the window capture shows the handle a quarter of the way across and the button row at
the top of the page centred over it (within the window), with the pin button in the active colour; the core was asked
for the handle's place and the two toolbar toggles. Without stored settings the pin button
is in the inactive colour and the handle and its row are centred."""
import json
import os
import re
import shutil
import subprocess
import sys

HOST, OUT = sys.argv[1], sys.argv[2]
TRACE = re.compile(r"^\[core\] (\w+)\((.*)\)$")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from toolbar_pixels import ACTIVE, INACTIVE, toolbar  # noqa: E402

# Our own Xvfb wrapper: the server picks a free display, so parallel runs never collide.
WITH_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "with-xvfb")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def run(name, state=None, after_ms=4000):
    shots = os.path.join(OUT, name)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    core = os.path.join(shots, "core")
    os.makedirs(core)
    if state:
        with open(os.path.join(core, "standin.json"), "w") as f:
            json.dump(state, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_SHOT_DIR": shots, "KR_SHOT_AFTER_MS": str(after_ms),
                "KR_SHOT_QUIT": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb",
                "HOME": shots, "KR_STANDIN_DIR": core,
                "KR_LINK_SOCKET": "kr-e2e-toolbar-%d-%s" % (os.getpid(), name),
                "XDG_RUNTIME_DIR": os.path.join(shots, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("KR_STANDIN_SCENARIO_DIR", None)
    p = subprocess.run([WITH_XVFB, "--screen", "1600x1000x24", HOST, "--connect", "123456789"],
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, text=True,
                       errors="replace")
    with open(os.path.join(shots, "log.txt"), "w") as f:
        f.write(p.stdout)
    calls = []
    for line in p.stdout.splitlines():
        m = TRACE.match(line)
        if m:
            try:
                calls.append((m.group(1), json.loads("[" + m.group(2) + "]")))
            except ValueError:
                calls.append((m.group(1), m.group(2)))
    return calls, shots


def sid_of(calls):
    return next((a[0] for c, a in calls if c == "session_add_sync" and isinstance(a, list)), None)


def asked(calls, sid, name, key):
    return any(c == name and isinstance(a, list) and a[:2] == [sid, key] for c, a in calls)


def check_run(name, calls, shots, pin_color, fraction):
    sid = sid_of(calls)
    check(sid is not None, name + ": the session was added")
    check(asked(calls, sid, "session_get_option", "remote-menubar-drag-x"), name + ": the handle's place was read")
    check(asked(calls, sid, "session_get_toggle_option", "collapse_toolbar") and
          asked(calls, sid, "session_get_toggle_option", "hide-toolbar"), name + ": the toolbar toggles were read")
    png = os.path.join(shots, "win-1.png")
    check(os.path.exists(png), name + ": the remote window was captured")
    if not os.path.exists(png):
        return
    w, px, row, handle = toolbar(png)
    check(row is not None, name + ": the button row is on the page (%s)" % row)
    check(handle is not None, name + ": the handle is under it (%s)" % handle)
    if not row or not handle:
        return
    # The row stands over its handle, as far as the window lets it.
    centre = (row["x0"] + row["x1"]) / 2
    rw = row["x1"] - row["x0"] + 1
    over = min(max((handle["x0"] + handle["x1"]) / 2, rw / 2), w - rw / 2)
    check(abs(centre - over) <= 3, name + ": the row is centred over its handle (%.1f, expected %.1f of %d)"
          % (centre, over, w))
    hw = handle["x1"] - handle["x0"] + 1
    want = fraction * (w - hw)
    check(abs(handle["x0"] - want) <= 3, name + ": the handle starts at %d (expected %.0f)" % (handle["x0"], want))
    # The pin button is the row's first control.
    pin = [px.get((x, y)) for x in range(row["x0"], row["x0"] + 40) for y in range(row["y"], row["y"] + 32)]
    check(pin.count(pin_color) >= 200, name + ": the pin button is %s (%d pixels)" % (pin_color, pin.count(pin_color)))


def check_hidden_or_collapsed(name, calls, shots, collapsed):
    png = os.path.join(shots, "win-1.png")
    check(os.path.exists(png), name + ": the remote window was captured")
    if not os.path.exists(png):
        return
    w, px, row, handle = toolbar(png)
    check(row is None, name + ": no button row (%s)" % row)
    if collapsed:
        check(handle is not None and handle["y"] < 40, name + ": the handle alone at the top (%s)" % handle)
    else:
        check(handle is None, name + ": not even the handle (%s)" % handle)


calls, shots = run("pinned", {"local_ui": {"remoteMenubarState": json.dumps({"pin": True})},
                              "peer": {"123456789": {"remote-menubar-drag-x": "0.25"}}})
check_run("pinned", calls, shots, ACTIVE, 0.25)
calls, shots = run("plain")
check_run("plain", calls, shots, INACTIVE, 0.5)
# The session's toggles as the core keeps them for the peer.
calls, shots = run("collapsed", {"peer": {"123456789": {"collapse_toolbar": "Y"}}})
check_hidden_or_collapsed("collapsed", calls, shots, True)
calls, shots = run("hidden", {"peer": {"123456789": {"hide-toolbar": "Y", "collapse_toolbar": "Y"}}})
check_hidden_or_collapsed("hidden", calls, shots, False)

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
