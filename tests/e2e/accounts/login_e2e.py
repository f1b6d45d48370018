#!/usr/bin/env python3
"""The account login as a user meets it: kestrune-host --connect 123456789 under Xvfb beside the
loopback account server (kr-account-server). The remote toolbar's control menu, Note, asks for
a login first: the login dialog shows the server's two providers (one with the server's own
SVG icon, whose outside reference is never fetched); a wrong password shows the server's error
under the password, the right one the two-factor code dialog, and the sixth digit logs in. The
main window then pulls the user, the address books and the accessible devices with the token.
Screens of each dialog are kept in light, dark and the pseudo-locale "xx". A restart with the
server down keeps the caches the pulls wrote."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from account_server import runs_in_each_look, server_log, standin_env, start_server  # noqa: E402
from e2e_support import Checks, call_names, entry, recorded, stop, wait_for, xdo  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "display_menu"))
from display_menu_e2e import picture, toolbar_button  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN = "Bearer tok-alice"


def control_button(png):
    """The pinned toolbar's control button: the second blue button of its row."""
    return toolbar_button(png, 1)


def host_env(out, core, tag):
    return standin_env(out, core, "kr-e2e-login-%s-%d" % (tag, os.getpid()), {"KR_STANDIN_FPS": "20"})


def shoot(out, name):
    path = os.path.join(out, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def changed_area(a, b):
    """How many pixels of a 400x300 crop around the centre differ between two screens."""
    pa, pb = picture(a, 400, 300, 600, 350), picture(b, 400, 300, 600, 350)
    return sum(1 for ra, rb in zip(pa, pb) for x, y in zip(ra, rb) if x != y)


def inner(host, out, server, look):
    """One run in one look ("light", "dark" or "xx"): the full login in light, the dialogs
    alone in the other two."""
    core = os.path.join(out, "core")
    os.makedirs(core)
    srv, port = start_server(server, out, os.path.join(HERE, "seed.json"))
    api = "http://127.0.0.1:%d" % port
    local = {}
    if look == "dark":
        local["theme"] = "dark"
    if look == "xx":
        local["lang"] = "xx"
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"options": {"api-server": api}, "local": local,
                   "local_ui": {"remoteMenubarState": json.dumps({"pin": True})}}, f)
    log = os.path.join(out, "log.txt")
    requests = os.path.join(out, "requests.jsonl")
    result = {"look": look}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", "123456789"], env=host_env(out, core, look), stdout=f,
                             stderr=subprocess.STDOUT)
    try:
        with recorded(out, result, p):
            wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                     "--name", "Remote Desktop").split())
            wait_for("frames", lambda: call_names(log).count("session_next_rgba") >= 5)
            before = shoot(out, "before")
            x, y = wait_for("the control button", lambda: control_button(shoot(out, "before")))
            xdo("mousemove", x, y + 300)
            wait_for("the pointer over the picture", lambda: "session_send_mouse" in call_names(log))
            xdo("mousemove", x, y)
            time.sleep(0.3)
            xdo("click", 1)
            time.sleep(0.5)
            # Note comes after six entries of a Linux peer's control menu (OS Password and its
            # edit button are one row; the first Down lands on the second entry).
            for _ in range(7):
                xdo("key", "Down")
            xdo("key", "Return")
            wait_for("the login options asked", lambda: any(r["path"] == "/api/login-options"
                                                            for r in server_log(requests)))
            # The providers come in, the focus settles on the user name.
            wait_for("the provider buttons", lambda: changed_area(before, shoot(out, "login-" + look)) > 20000)
            time.sleep(1.0)
            shot = shoot(out, "login-" + look)
            result["login_shot"] = shot
            xdo("type", "--delay", "40", "alice")
            xdo("key", "Tab")
            xdo("type", "--delay", "40", "wrong")
            xdo("key", "Tab")
            xdo("key", "space")
            wait_for("the wrong password's answer", lambda: sum(1 for r in server_log(requests)
                                                                 if r["path"] == "/api/login") >= 1)
            time.sleep(1.0)
            result["error_shot"] = shoot(out, "login-error-" + look)
            xdo("key", "shift+Tab")
            xdo("key", "ctrl+a")
            xdo("type", "--delay", "40", "pw")
            xdo("key", "Tab")
            xdo("key", "space")
            wait_for("the code dialog's request", lambda: sum(1 for r in server_log(requests)
                                                               if r["path"] == "/api/login") >= 2)
            time.sleep(1.5)
            result["code_shot"] = shoot(out, "code-" + look)
            if look != "light":
                return
            xdo("type", "--delay", "60", "12345")
            time.sleep(0.5)
            result["code_partial_shot"] = shoot(out, "code-partial-" + look)
            xdo("type", "6")
            wait_for("the pulls of the main window", lambda: any(r["path"] == "/api/device-group/accessible"
                                                                 for r in server_log(requests)))
            wait_for("the address books", lambda: any(r["path"] == "/api/ab/peers" for r in server_log(requests)))
            time.sleep(2)
            result["after_shot"] = shoot(out, "after-login-" + look)
            result["requests"] = server_log(requests)
            result["core_files"] = sorted(os.listdir(core))
        if look == "light":
            # A restart with the server down: the caches stay, nothing clears them.
            stop(srv)
            with open(os.path.join(out, "log2.txt"), "w") as f:
                p2 = subprocess.Popen([host], env=host_env(out, core, "restart"), stdout=f, stderr=subprocess.STDOUT)
            try:
                wait_for("the restarted main window", lambda: xdo("search", "--onlyvisible", "--pid", p2.pid,
                                                                  "--name", ".*").split())
                wait_for("the caches read", lambda: {"main_load_ab", "main_load_group"} <=
                         set(call_names(os.path.join(out, "log2.txt"))))
                log2 = os.path.join(out, "log2.txt")
                wait_for("the caches loaded", lambda: "group cache loaded: 2 devices" in open(log2).read() and
                         "ab cache loaded: My address book" in open(log2).read())
                wait_for("the refresh failing", lambda: "Failed to refreshCurrentUser" in open(log2).read())
                names = call_names(log2)
                result["restart"] = {"cleared": "main_clear_ab" in names or "main_clear_group" in names,
                                     "files": sorted(os.listdir(core)), "loaded": True}
                with open(os.path.join(core, "ab_cache.json")) as f:
                    result["restart"]["ab_token"] = json.load(f).get("access_token")
            except (RuntimeError, OSError, ValueError) as e:
                result["restart_error"] = str(e)
            finally:
                stop(p2)
            with open(os.path.join(out, "result.json"), "w") as f:
                json.dump(result, f, indent=1)
    finally:
        stop(srv)


def main(host, out):
    check = Checks()
    runs = {}
    for look, r in runs_in_each_look(__file__, host, out, check, light_timeout=480):
        runs[look] = r
        check("code_shot" in r, "%s: login, error and code dialogs shot" % look)
    r = runs["light"]
    reqs = r.get("requests", [])
    paths = [q["method"] + " " + q["path"] for q in reqs]
    logins = [q for q in reqs if q["path"] == "/api/login"]
    check(len(logins) >= 3, "POST /api/login for the wrong password, the right one and the code (%d)" % len(logins))
    check(len(logins) >= 2 and json.loads(logins[1]["body"]).get("type") == "account", "the second login is the password")
    check(len(logins) >= 3 and json.loads(logins[-1]["body"]).get("tfaCode") == "123456", "the last login carries the code")
    after = [q for q in reqs if q["path"] != "/api/login" and q["path"] != "/api/login-options"]
    for path in ("/api/currentUser", "/api/ab/personal", "/api/ab/peers", "/api/users", "/api/peers",
                 "/api/device-group/accessible"):
        hits = [q for q in after if q["path"] == path]
        check(bool(hits) and all(q["headers"].get("authorization") == TOKEN for q in hits),
              "%s sent with %s (%d)" % (path, TOKEN, len(hits)))
    check(not any(q["method"] == "POST" and q["path"] == "/api/ab" for q in reqs), "no POST /api/ab")
    check(not any("track.png" in q["path"] for q in reqs), "the server icon's outside image was never fetched")
    check("ab_cache.json" in r.get("core_files", []) and "group_cache.json" in r.get("core_files", []),
          "the caches were written (%s)" % r.get("core_files"))
    rs = r.get("restart", {})
    check(rs.get("ab_token") == "tok-alice" and not rs.get("cleared", True),
          "a restart with the server down loads the caches and keeps them (%s %s)" % (rs, r.get("restart_error", "")))
    print("requests: " + ", ".join(paths))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
