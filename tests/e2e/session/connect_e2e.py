#!/usr/bin/env python3
"""kestrune-host --connect <peer> under xvfb-run, with the stand-in core tracing every call.

Checks the session's open order (the stream's native call last), that every frame notice
the page took was handed back once, that quitting ends with session_close, the red
byte-order block at the picture's top-left in the window capture, the offline peer's box,
and the empty OS password only when the first frame is late."""
import json
import os
import re
import shutil
import subprocess
import sys

# Our own Xvfb wrapper: the server picks a free display, so parallel runs never collide.
WITH_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "with-xvfb")

HOST, OUT = sys.argv[1], sys.argv[2]
TRACE = re.compile(r"^\[core\] (\w+)\((.*)\)$")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def run(peer, name, extra_env=None, after_ms=3500):
    shots = os.path.join(OUT, name)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_SHOT_DIR": shots, "KR_SHOT_AFTER_MS": str(after_ms),
                "KR_SHOT_QUIT": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb",
                "HOME": shots, "KR_STANDIN_DIR": os.path.join(shots, "core"),
                # Its own link socket and runtime folder: a host running elsewhere on the
                # machine must not take the --connect over.
                "KR_LINK_SOCKET": "kr-e2e-session-%d-%s" % (os.getpid(), name),
                "XDG_RUNTIME_DIR": os.path.join(shots, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("KR_STANDIN_SCENARIO_DIR", None)
    env.update(extra_env or {})
    p = subprocess.run([WITH_XVFB, "--screen", "1600x1000x24", HOST, "--connect", peer],
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, text=True,
                       errors="replace")
    with open(os.path.join(shots, "log.txt"), "w") as f:
        f.write(p.stdout)
    calls = []
    for line in p.stdout.splitlines():
        m = TRACE.match(line)
        if m:
            try:
                args = json.loads("[" + m.group(2) + "]")
            except ValueError:
                args = m.group(2)
            calls.append((m.group(1), args))
    return calls, shots, p.stdout


def session_calls(calls):
    """The calls of the one remote session (its id is the first argument of session_add_sync)."""
    sid = next((a[0] for c, a in calls if c == "session_add_sync"), None)
    return sid, [(c, a) for c, a in calls if isinstance(a, list) and sid in a[:2]]


def pixels(png):
    """{(x, y): '#RRGGBB'} of a PNG, through ImageMagick."""
    txt = subprocess.run(["convert", png, "txt:-"], stdout=subprocess.PIPE, text=True).stdout
    out = {}
    for line in txt.splitlines()[1:]:
        m = re.match(r"(\d+),(\d+): .*?(#[0-9A-F]{6})", line)
        if m:
            out[(int(m.group(1)), int(m.group(2)))] = m.group(3)
    return out


# 1. The default peer: frames end to end.
calls, shots, log = run("123456789", "default")
sid, mine = session_calls(calls)
check(sid is not None, "session_add_sync was called")
names = [c for c, _ in calls]
if sid:
    start = names.index("session_start") if "session_start" in names else -1
    add = names.index("session_add_sync")
    opening = [n for n in names[add:start + 1]
               if n in ("session_add_sync", "get_next_texture_key", "main_has_gpu_texture_render",
                        "session_get_trackpad_speed", "main_get_use_texture_render", "session_start")]
    check(opening == ["session_add_sync", "get_next_texture_key", "main_has_gpu_texture_render",
                      "session_get_trackpad_speed", "main_get_use_texture_render",
                      "main_has_gpu_texture_render", "session_start"],
          "open order ends with session_start: %s" % opening)
    frames = [c for c, _ in mine if c in ("session_get_rgba_size", "session_next_rgba")]
    pairs = all(frames[i] == "session_get_rgba_size" and frames[i + 1] == "session_next_rgba"
                for i in range(0, len(frames) - 1, 2)) and len(frames) % 2 == 0
    check(len(frames) >= 20 and pairs,
          "every frame notice read once and handed back once (%d notices)" % (len(frames) // 2))
    check(mine[-1][0] == "session_close", "the session's last call is session_close (%s)" % mine[-1][0])
    check("session_input_os_password" not in [c for c, _ in mine], "no OS password without a late frame")
png = os.path.join(shots, "win-1.png")
check(os.path.exists(png), "the remote window was captured")
if os.path.exists(png):
    px = pixels(png)
    red = [xy for xy, c in px.items() if c == "#FF0000"]
    check(len(red) >= 36, "the red block is on screen (%d pixels)" % len(red))
    if red:
        x0, y0 = min(x for x, _ in red), min(y for _, y in red)
        x1, y1 = max(x for x, _ in red), max(y for _, y in red)
        check(abs((x1 - x0) - (y1 - y0)) <= 1, "the red block is square (%dx%d)" % (x1 - x0 + 1, y1 - y0 + 1))
        # Top-left of the picture: nothing of the frame left of it or above it. (Its very
        # corner carries the peer's pointer dot: the first picture moved the pointer there.)
        left, above = px.get((x0 - 1, y1)), px.get((x1, y0 - 1))
        check(left != "#FF0000" and above != "#FF0000" and px.get((x0, y1)) == "#FF0000"
              and px.get((x1, y0)) == "#FF0000",
              "the block sits at the picture's top-left (%d,%d)" % (x0, y0))

# 2. The offline peer: the connection-error box and no frames.
calls, shots, log = run("999999999", "offline", after_ms=2500)
sid, mine = session_calls(calls)
check("session_get_rgba_size" not in [c for c, _ in mine], "the offline peer sends no frames")
check("Connection Error" in log or os.path.exists(os.path.join(shots, "win-1.png")), "offline run captured")

# 2b. The password peer: the real password dialog over the black page, and no frames.
calls, shots, log = run("333333333", "password", after_ms=3000)
sid, mine = session_calls(calls)
check("session_get_rgba_size" not in [c for c, _ in mine], "the password peer sends no frames before the log-in")
png = os.path.join(shots, "win-1.png")
check(os.path.exists(png), "password run captured")
if os.path.exists(png):
    px = pixels(png)
    w = max(x for x, _ in px) + 1
    h = max(y for _, y in px) + 1
    box = [px.get((x, y)) for x in range(w // 2 - 90, w // 2 + 90) for y in range(h // 2 - 60, h // 2 - 20)]
    white = sum(1 for c in box if c == "#FFFFFF")
    check(white > len(box) // 2, "a light dialog stands in the middle of the page (%d of %d pixels)" % (white, len(box)))
    check(px.get((20, h - 20)) == "#000000", "the page around it stays black")

# 3. A late first frame: the empty OS password goes out; without the delay it never does.
calls, shots, log = run("123456789", "late", {"KR_STANDIN_FIRST_FRAME_DELAY_MS": "3000"}, after_ms=4500)
sid, mine = session_calls(calls)
pw = [a for c, a in mine if c == "session_input_os_password"]
check(pw == [[sid, ""]], "one empty OS password with a late first frame: %s" % pw)
order = [c for c, _ in mine if c in ("session_on_waiting_for_image_dialog_show", "session_input_os_password",
                                     "session_get_rgba_size")]
check(order[:2] == ["session_on_waiting_for_image_dialog_show", "session_input_os_password"],
      "the password follows the waiting dialog, before any frame: %s" % order[:3])

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
