#!/usr/bin/env python3
"""The main window over the real service, driven as a user would under Xvfb.

The service runs under an application name of its own; the host's stand-in core keeps the
identity and options in it. Read by OCR, the main window shows the service's ID grouped in
threes. A click into the remote-ID field, "333 333 333" and Connect open a remote window whose
password dialog takes a wrong password (the "Wrong Password" box, Retry) and then "demo",
after which frames come. `connect-status -1` turns the status dot red within 2 s; the option
"stop-service" set to "Y" through the service's IPC shows "Service is not running", and the
"Start service" link brings "Ready" back; once the service ends the page says it is not running
and keeps the service's ID. No App log line shows the password. Then the
standard, incoming-only and outgoing-only builds are shot in light and dark, and the standard
one in the pseudo-locale "xx"; the pictures are kept in out/shots."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import (Checks, Journal, calls, call_names, click_for_keys, entry, find_word, ocr_lines,  # noqa: E402
                         ocr_text, plain_words_in_lines, run_inner, start_service, stop, wait_for, write_result, xdo)

RED = (0xE0, 0x4F, 0x5F)
GREEN = (0x32, 0xBE, 0xA6)


def has_colour(png, rgb, crop=None):
    """Whether a pixel of that colour is in the picture (or the crop "WxH+X+Y")."""
    args = ["convert", png] + (["-crop", crop, "+repage"] if crop else []) + ["-format", "%c", "histogram:info:-"]
    hist = subprocess.run(args, stdout=subprocess.PIPE, text=True).stdout
    want = "#%02X%02X%02X" % rgb
    return want in hist.upper()


def window_origin(wid):
    out = xdo("getwindowgeometry", "--shell", wid)
    vals = dict(l.split("=") for l in out.split() if "=" in l)
    return int(vals.get("X", 0)), int(vals.get("Y", 0))


class Control:
    """The stand-in core's control socket: one command a line, one reply line."""

    def __init__(self, path):
        self.path = path

    def __call__(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path)
            s.sendall((line + "\n").encode())
            return s.makefile().readline().strip()


def ipc(client, app, message):
    """The service's reply to one message, or None ("no reply" for a write)."""
    out = subprocess.run([client, "--app", app, json.dumps(message)], stdout=subprocess.PIPE, text=True).stdout
    try:
        return json.loads(out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None


def host_env(out, name, extra=None):
    run = os.path.join(out, name)
    os.makedirs(os.path.join(run, "run"), mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "KR_STANDIN_FPS": "20", "QT_QPA_PLATFORM": "xcb",
                "QT_MESSAGE_PATTERN": "%{message}", "HOME": run, "KR_STANDIN_DIR": os.path.join(run, "core"),
                "KR_LINK_SOCKET": "kr-e2e-home-%d-%s" % (os.getpid(), name),
                "XDG_RUNTIME_DIR": os.path.join(run, "run"), "KR_SHOT_DIR": os.path.join(run, "shots"),
                "KR_SHOT_AFTER_MS": "600", "KR_SHOT_EVERY_MS": "250", "KR_SYSTEM_APPEARANCE": "light"})
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_QUIT", "KR_STANDIN_FLAGS"):
        env.pop(k, None)
    env.update(extra or {})
    return run, env


def live(host, service, client, out, result):
    app = "KrHomeE2E%d" % os.getpid()
    svc = start_service(service, out, app)
    try:
        reply = ipc(client, app, {"t": "Config", "c": ["id", None]})
        sid = (reply or {}).get("c", [None, None])[1]
        if not sid:
            # Without a network interface the service has no address to make an ID of.
            ipc(client, app, {"t": "Config", "c": ["id", "123456789"]})
            sid = ipc(client, app, {"t": "Config", "c": ["id", None]})["c"][1]
        result["service_id"] = sid
        grouped = re.sub(r"(\d)(?=(\d{3})+$)", r"\1 ", sid)
        result["grouped"] = grouped
        run, env = host_env(out, "live", {"KR_STANDIN_SERVICE": "1", "KR_STANDIN_APP_NAME": app,
                                          "KR_STANDIN_CONTROL": os.path.join(out, "ctl.sock")})
        log = os.path.join(run, "log.txt")
        shots = env["KR_SHOT_DIR"]
        main_png = os.path.join(shots, "win-0.png")
        ctl = Control(env["KR_STANDIN_CONTROL"])
        with open(log, "w") as f:
            p = subprocess.Popen([host], env=env, stdout=f, stderr=subprocess.STDOUT)
        try:
            wid = wait_for("the main window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".").split())[0]
            ox, oy = window_origin(wid)

            def id_read():
                if not os.path.exists(main_png):
                    return None
                text = ocr_text(main_png)
                return text if grouped in text else None
            result["ocr"] = wait_for("the service's ID on the main window", id_read, step=0.5)
            shutil.copy(main_png, os.path.join(out, "shots", "live-main.png"))

            # The remote-ID field (its hint) and Connect, found before anything is typed.
            at = wait_for("the remote-ID field", lambda: find_word(main_png, "Enter"), step=0.5)
            connect = wait_for("the Connect button", lambda: find_word(main_png, "Connect"), step=0.5)
            click_for_keys(wid, ox + at[0], oy + at[1], "the main window's keyboard")
            xdo("type", "--delay", "60", "333 333 333")
            xdo("mousemove", ox + connect[0], oy + connect[1])
            xdo("click", 1)
            wait_for("the session", lambda: any(n == "session_add_sync" and a[1:2] == ["333333333"]
                                                 for n, a in calls(log)))
            remote_png = os.path.join(shots, "win-1.png")
            wait_for("the password dialog", lambda: os.path.exists(remote_png) and "Required" in ocr_text(remote_png),
                     step=0.5)
            shutil.copy(remote_png, os.path.join(out, "shots", "password-dialog.png"))
            # No window manager here: a click gives the remote window and its field the keyboard.
            rwid = wait_for("the remote window", lambda: [w for w in xdo("search", "--onlyvisible", "--pid", p.pid,
                                                                           "--name", ".").split() if w != wid])
            rx, ry = window_origin(rwid[0])

            def click(png, word, what, dx=0, dy=0):
                x, y = wait_for(what, lambda: find_word(png, word), step=0.5)
                click_for_keys(rwid[0], rx + x + dx, ry + y + dy, "the keyboard for " + what)

            # The field lies right above its "Remember password" box (OCR skips its grey hint).
            click(remote_png, "Remember", "the password field", 60, -25)
            xdo("type", "--delay", "60", "nope")
            xdo("key", "Return")
            # The trace shows passwords as "***": what was sent is in the core's journal.
            journal = Journal(env["KR_STANDIN_CONTROL"])
            wait_for("the wrong password sent", lambda: any("nope" in a for a in journal.args("session_login")))
            wait_for("the Wrong Password box", lambda: "Wrong" in ocr_text(remote_png), step=0.5)
            result["wrong_password_box"] = True
            shutil.copy(remote_png, os.path.join(out, "shots", "wrong-password.png"))
            # Enter runs Retry (the button's white text on blue escapes the OCR).
            xdo("key", "Return")
            wait_for("a fresh password dialog",
                     lambda: "Remember" in ocr_text(remote_png) and "Wrong" not in ocr_text(remote_png), step=0.5)
            click(remote_png, "Remember", "the fresh password field", 60, -25)
            xdo("type", "--delay", "60", "demo")
            xdo("key", "Return")
            wait_for("frames", lambda: call_names(log).count("session_next_rgba") >= 5)
            result["frames"] = call_names(log).count("session_next_rgba")
            shutil.copy(remote_png, os.path.join(out, "shots", "remote.png"))

            # The status dot turns red within 2 s of the core's change.
            wait_for("the green dot", lambda: has_colour(main_png, GREEN), step=0.3)
            t0 = time.time()
            result["ctl"] = ctl("connect-status -1")
            # Timed by the shot that first shows it, not by when this loaded machine looked.
            red_at = wait_for("the red dot", lambda: has_colour(main_png, RED) and os.path.getmtime(main_png), step=0.1)
            result["red_after_s"] = round(red_at - t0, 2)
            ctl("connect-status auto")

            # The user's stop, through the service itself.
            opts = ipc(client, app, {"t": "Options", "c": None})["c"]
            opts["stop-service"] = "Y"
            ipc(client, app, {"t": "Options", "c": opts})
            wait_for("Service is not running", lambda: "running" in ocr_text(main_png), step=0.5)
            shutil.copy(main_png, os.path.join(out, "shots", "stopped.png"))
            link = wait_for("the Start service link", lambda: find_word(main_png, "Start"), step=0.5)
            # The remote window lies over the main window: the main window comes up first.
            xdo("windowraise", wid)
            time.sleep(0.3)
            xdo("mousemove", ox + link[0], oy + link[1])
            xdo("click", 1)
            wait_for("Ready again", lambda: "Ready" in ocr_text(main_png), step=0.5)
            result["stop_cleared"] = ipc(client, app, {"t": "Options", "c": None})["c"].get("stop-service", "") != "Y"
            result["ready_again"] = True

            # The service ends: the page says so and keeps the ID the service held.
            svc.terminate()
            svc.wait(timeout=30)
            gone = wait_for("Service is not running after the service ended",
                            lambda: (lambda t: t if "running" in t else None)(ocr_text(main_png)), step=0.5)
            shutil.copy(main_png, os.path.join(out, "shots", "service-gone.png"))
            result["gone_keeps_id"] = grouped in gone
        finally:
            stop(p)
        app_lines = [l for l in open(log, errors="replace") if not l.startswith("[core]")]
        result["demo_in_app_log"] = [l.strip() for l in app_lines if "demo" in l]
    finally:
        if svc.poll() is None:
            svc.terminate()
            svc.wait(timeout=30)
        shutil.rmtree("/tmp/" + app, ignore_errors=True)


def shots(host, out, result):
    """Each build kind in light and dark, and the standard one in "xx"."""
    kinds = {"standard": "", "incoming-only": "incoming_only", "outgoing-only": "outgoing_only"}
    taken = {}
    for kind, flags in kinds.items():
        for theme in ("light", "dark", "xx"):
            if theme == "xx" and kind != "standard":
                continue
            name = "%s-%s" % (kind, theme)
            run, env = host_env(out, name, {"KR_STANDIN_FLAGS": flags,
                                            "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light"})
            if theme == "xx":
                os.makedirs(env["KR_STANDIN_DIR"], exist_ok=True)
                with open(os.path.join(env["KR_STANDIN_DIR"], "standin.json"), "w") as f:
                    # A password without three letters in a row reads as no word.
                    json.dump({"local": {"lang": "xx"}, "identity": {"temporary-password": "4k8m2p"}}, f)
            with open(os.path.join(run, "log.txt"), "w") as f:
                p = subprocess.Popen([host], env=env, stdout=f, stderr=subprocess.STDOUT)
            png = os.path.join(env["KR_SHOT_DIR"], "win-0.png")
            try:
                # Shot once the page is painted: the connect panel's heading, or (incoming-only)
                # the password board's.
                want = "Password" if kind == "incoming-only" else "Desktop"
                wait_for(name, lambda: os.path.exists(png) and want in ocr_text(png), step=0.5)
                time.sleep(0.6)
                dst = os.path.join(out, "shots", name + ".png")
                shutil.copy(png, dst)
                taken[name] = dst
                if theme == "xx":
                    # Below the title bar, whose three window buttons OCR reads as letters.
                    body = os.path.join(out, "xx-body.png")
                    subprocess.run(["convert", dst, "-crop", "+0+30", "+repage", body], check=True)
                    result["xx_plain"] = plain_words_in_lines(ocr_lines(body))
            except RuntimeError as e:
                result.setdefault("shot_errors", []).append(str(e))
            finally:
                stop(p)
    result["shots"] = taken


def inner(host, out, service, client):
    os.makedirs(os.path.join(out, "shots"), exist_ok=True)
    result = {}
    try:
        live(host, service, client, out, result)
        shots(host, out, result)
    except Exception as e:  # a wait that ran out, or anything else: reported, not lost
        result["error"] = "%s: %s" % (type(e).__name__, e)
    write_result(out, result)


def main(host, out, service, client):
    # Nothing started here reaches beyond loopback.
    r = run_inner(__file__, host, out, service, client, timeout=600, loopback_only=True)
    check = Checks()
    check("error" not in r, "the run completed (%s)" % r.get("error", ""))
    check(r.get("grouped", "?") in r.get("ocr", ""), "the main window shows the service's ID %s grouped" % r.get("grouped"))
    check(r.get("wrong_password_box"), "a wrong password brings the Wrong Password box")
    check(r.get("frames", 0) >= 5, "frames came after \"demo\" (%s)" % r.get("frames"))
    check(r.get("ctl") == "ok" and r.get("red_after_s", 99) <= 2.0,
          "connect-status -1 turned the dot red within 2 s (%s s)" % r.get("red_after_s"))
    check(r.get("ready_again") and r.get("stop_cleared"), "Start service brought Ready back and cleared the stop")
    check(r.get("gone_keeps_id"), "the service ended: \"Service is not running\" beside the ID it held")
    check(r.get("demo_in_app_log") == [], "no App log line holds the password (%s)" % r.get("demo_in_app_log"))
    for name in ("standard-light", "standard-dark", "standard-xx", "incoming-only-light", "incoming-only-dark",
                 "outgoing-only-light", "outgoing-only-dark"):
        check(name in r.get("shots", {}), "screenshot %s" % name)
    check(r.get("xx_plain") == [], "in \"xx\" every text is bracketed (plain: %s)" % r.get("xx_plain"))
    print("screenshots in " + os.path.join(out, "shots"))
    return check.result()


if __name__ == "__main__":
    if len(sys.argv) >= 6 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:6])
    else:
        sys.exit(main(*sys.argv[1:5]))
