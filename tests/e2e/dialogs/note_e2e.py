#!/usr/bin/env python3
"""kestrune-host --connect under Xvfb with "allow-ask-for-note" on and a connection that has an
audit record: the tab's close button asks for a note first, and Escape keeps the session;
the toolbar's close button asks too; its OK puts {"guid", "note"}
on a loopback account server (the access token as the bearer) and closes the session, and the
host's log names the GUID but not the note. In the dark run the server answers 500: the
failure is logged with its status and the session still closes. Pictures of the
dialog in light, dark and the pseudo-locale "xx" are kept as out/<theme>/note.png."""
import http.server
import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, entry, geometry, grab, patch_centre, recorded, run_inner, wait_for, xdo  # noqa: E402

PEER = "123456789"
GUID = "3f1c9a5e-audit-e2e"
TOKEN = "tok-e2e-7"
NOTE = "printer on floor two fixed"


def account_server(status):
    """A loopback server that answers every PUT with `status`; its log of (method, path,
    headers, body) and its address."""
    log = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_PUT(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            log.append({"method": "PUT", "path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                        "body": body.decode("utf-8", "replace")})
            reply = b"{}" if status == 200 else b'{"error":"audit store down"}'
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, log, "http://127.0.0.1:%d" % server.server_address[1]


def is_close_red(r, g, b):
    return r > 230 and 60 < g < 110 and 60 < b < 110


def is_filled_blue(r, g, b):
    return abs(r - 0x00) < 8 and abs(g - 0x71) < 8 and abs(b - 0xFF) < 8


def inner(host, out, theme):
    status = 500 if theme == "dark" else 200
    server, requests, url = account_server(status)
    core = os.path.join(out, "core")
    scenarios = os.path.join(out, "scenarios")
    os.makedirs(core)
    os.makedirs(scenarios)
    with open(os.path.join(scenarios, PEER + ".json"), "w") as f:
        json.dump({"audit_guid": GUID}, f)
    local = {"allow-ask-for-note": "Y", "access_token": TOKEN}
    if theme == "xx":
        local["lang"] = "xx"
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"options": {"api-server": url}, "local": local}, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb", "HOME": out,
                "KR_STANDIN_DIR": core, "KR_STANDIN_SCENARIO_DIR": scenarios,
                "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light",
                "QT_LOGGING_RULES": "default.debug=true",
                "KR_LINK_SOCKET": "kr-e2e-note-%d-%s" % (os.getpid(), theme),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    log = os.path.join(out, "log.txt")
    result = {"theme": theme}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", PEER], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))

        def mine(name):
            return [a for c, a in calls(log) if c == name and a and a[0] == sid]

        wait_for("frames", lambda: len(mine("session_next_rgba")) >= 3)
        g = geometry(win)
        panel = (24, 25, 30) if theme == "dark" else (255, 255, 255)
        centre = (g["WIDTH"] // 4, g["HEIGHT"] // 4, 3 * g["WIDTH"] // 4, 3 * g["HEIGHT"] // 4)

        def dialog_shown(name):
            return patch_centre(grab(os.path.join(out, name), g), lambda *c: c == panel, 20000, centre)

        # The tab's own close button shows under the pointer at the tab's right end: where
        # the strip changed when the pointer came.
        strip = (0, 0, g["WIDTH"], 28)
        plain = grab(os.path.join(out, "strip.png"), g)
        xdo("mousemove", g["X"] + 78 + 20, g["Y"] + 14)
        hovered = wait_for("the hovered tab", lambda: (lambda r: r if any(
            r[y][x] != plain[y][x] for y in range(strip[3]) for x in range(strip[2])) else None)(
                grab(os.path.join(out, "hover.png"), g)))
        right = max(x for y in range(strip[3]) for x in range(strip[2]) if hovered[y][x] != plain[y][x])
        xdo("mousemove", g["X"] + right - 9, g["Y"] + 14, "click", "1")
        wait_for("the note dialog from the tab", lambda: dialog_shown("tab-dialog.png"))
        result["asked_from_tab"] = True
        # Escape cancels the close: the dialog goes, the session stays.
        xdo("key", "Escape")
        wait_for("the dialog to go", lambda: not dialog_shown("tab-cancelled.png"))
        result["closed_after_escape"] = len(mine("session_close"))

        # The toolbar's close button: the one patch of its red in the top rows.
        top = (0, 0, g["WIDTH"], 120)
        close = wait_for("the toolbar's close button", lambda: patch_centre(
            grab(os.path.join(out, "toolbar.png"), g), is_close_red, 20, top))
        xdo("mousemove", g["X"] + close[0], g["Y"] + close[1], "click", "1")
        # The dialog: a large patch of its panel's colour over the moving picture.
        rows = wait_for("the note dialog", lambda: (lambda r: r if patch_centre(r, lambda *c: c == panel, 20000, centre)
                                                    else None)(grab(os.path.join(out, "dialog.png"), g)))
        result["asked"] = True
        # Its OK: the filled blue inside the panel's bounds.
        inside = [(x, y) for y in range(centre[1], centre[3]) for x in range(centre[0], centre[2]) if rows[y][x] == panel]
        box = (min(p[0] for p in inside), min(p[1] for p in inside), max(p[0] for p in inside), max(p[1] for p in inside))
        ok = patch_centre(rows, is_filled_blue, 100, box)
        # The note field has the keyboard; Return in it is a line break, not OK.
        xdo("type", "--delay", "20", NOTE)
        xdo("key", "Return")
        xdo("type", "--delay", "20", "x")
        grab(os.path.join(out, "note.png"), g)
        result["closed_before_ok"] = len(mine("session_close"))
        xdo("mousemove", g["X"] + ok[0], g["Y"] + ok[1], "click", "1")
        wait_for("the note's request", lambda: requests)
        result["requests"] = requests
        wait_for("the session's close", lambda: mine("session_close"))
        text = open(log, errors="replace").read()
        result["log_names_guid"] = ("Updating audit note for GUID: " + GUID) in text
        result["log_has_note"] = NOTE in text
        result["failure_logged"] = "Failed to update audit note. Status: 500" in text
    server.shutdown()


def main(host, out):
    check = Checks()
    for theme in ("light", "dark", "xx"):
        r = run_inner(__file__, host, os.path.join(out, theme), theme)
        print(json.dumps(r))
        check("error" not in r, theme + ": ran to the end (%s)" % r.get("error", ""))
        if "error" in r:
            continue
        reqs = r.get("requests", [])
        check(r.get("asked_from_tab"), theme + ": the tab's close button asked for a note")
        check(r.get("closed_after_escape") == 0, theme + ": Escape kept the session")
        check(r.get("asked"), theme + ": the toolbar's close asked for a note")
        check(r.get("closed_before_ok") == 0, theme + ": Return in the note did not close the session")
        check(len(reqs) == 1 and reqs[0]["path"] == "/api/audit", theme + ": one PUT to /api/audit")
        if reqs:
            check(reqs[0]["body"] == json.dumps({"guid": GUID, "note": NOTE + "\nx"}, separators=(",", ":")),
                  theme + ": the body is {guid, note} in that order (%s)" % reqs[0]["body"])
            check(reqs[0]["headers"].get("authorization") == "Bearer " + TOKEN, theme + ": the bearer token")
            check(reqs[0]["headers"].get("content-type") == "application/json", theme + ": JSON content type")
        check(r.get("log_names_guid"), theme + ": the log names the GUID")
        check(not r.get("log_has_note"), theme + ": the log does not hold the note")
        if theme == "dark":
            check(r.get("failure_logged"), theme + ": the 500 is logged")
    return check.result()


if __name__ == "__main__":
    entry(lambda host, out, theme: inner(host, out, theme), main)
