#!/usr/bin/env python3
"""The connection-manager window under Xvfb, once per look (light, dark, and the stand-in's
pseudo-locale "xx"): kestrune-host --cm while the stand-in's control socket adds clients.

An unauthorized client: a 300 x 490 window at the screen's top right asks "Request access to
your device..." with Accept and Cancel; Accept answers cm_login_res [id, true] and minimises
the window. An authorized client shows it again and minimises it 3 s later. A client's chat
line opens the side page (the window 700 wide); a reply typed there reaches cm_send_chat, and
after a known client logs in again (its tab selected anew) the reply goes to that client.
When the last client goes the window closes and the process ends. The screens along the
way are kept in out/<look>/*.png."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, click_for_keys, control, entry, log_lines, recorded, run_inner, wait_for, write_result, xdo  # noqa: E402

LOOKS = tuple(os.environ.get("KR_E2E_LOOKS", "light,dark,xx").split(","))
SCREEN_W = 1600


def client(cid, name, peer, authorized, **extra):
    c = {"id": cid, "authorized": authorized, "is_file_transfer": False, "is_view_camera": False,
         "is_terminal": False, "port_forward": "", "name": name, "avatar": "", "peer_id": peer,
         "keyboard": True, "clipboard": True, "audio": True, "file": True, "restart": True, "recording": False,
         "block_input": False, "disconnected": False, "from_switch": False, "in_voice_call": False,
         "incoming_voice_call": False}
    c.update(extra)
    return c


def geometry(win):
    g = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
    return [int(g.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT")]


def inner(host, out, look):
    log = os.path.join(out, "log.txt")
    core = os.path.join(out, "core")
    os.makedirs(core)
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"local": {"lang": "xx"}} if look == "xx" else {}, f)
    ctl = os.path.join(out, "ctl.sock")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_STANDIN_CONTROL": ctl, "KR_SYSTEM_APPEARANCE": "dark" if look == "dark" else "light",
                "KR_LINK_SOCKET": "kr-e2e-cm-%s-%d" % (look, os.getpid()),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_CLOSE_AFTER_MS", "KR_STANDIN_HIDE_CM"):
        env.pop(k, None)
    result = {}

    def command(line):
        return control(ctl, line)

    def shot(name):
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (700, 490, SCREEN_W - 700, 0),
                        "+repage", os.path.join(out, name + ".png")], check=True)

    with open(log, "w") as f:
        p = subprocess.Popen([host, "--cm"], env=env, stdout=f, stderr=subprocess.STDOUT)
    def steps():
        wait_for("the control socket", lambda: os.path.exists(ctl))
        wait_for("the cm stream", lambda: "cm" in command("stats"))

        def window():
            # The host's titled top-level window (the search also matches the root).
            for w in xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".*").split():
                if xdo("getwindowname", w).strip():
                    return w
            return None

        def minimised_since(n):
            return sum(1 for l in log_lines(log) if "Minimise the connection manager" in l) > n

        def minimised():
            return sum(1 for l in log_lines(log) if "Minimise the connection manager" in l)

        result["add"] = command("cm-add " + json.dumps(client(1, "alice", "123456789", False)))
        win = wait_for("the window", window)

        def top_right():
            result["frame"] = geometry(win)
            return result["frame"][2:] == [300, 490] and result["frame"][0] == SCREEN_W - 300
        wait_for("the window at the top right", top_right)
        wait_for("the card's buttons", lambda: any("cm_can_elevate" == c for c, _ in calls(log)))
        wait_for("the window painted", lambda: subprocess.run(["import", "-window", "root", "-crop", "300x40+1300+450", "-depth", "8",
                                                               "+repage", "txt:-"], stdout=subprocess.PIPE,
                                                              text=True).stdout.count("#0071FF") > 20)
        shot("request")
        x, y, w, h = geometry(win)
        # Accept: the left half of the bottom row.
        before = minimised()
        xdo("mousemove", x + 80, y + h - 24)
        xdo("click", 1)
        result["login"] = wait_for("cm_login_res", lambda: [a for c, a in calls(log) if c == "cm_login_res"])
        wait_for("the window minimised", lambda: minimised_since(before))
        result["accept_minimised"] = True

        # An authorized client: shown, and minimised 3 s later.
        before = minimised()
        t0 = time.time()
        command("cm-add " + json.dumps(client(2, "bob", "987654321", True)))
        wait_for("the window minimised again", lambda: minimised_since(before))
        result["auto_minimise_after"] = time.time() - t0

        # A chat line of alice opens the side page on her conversation.
        command("cm-chat 1 hello from alice")
        wait_for("the side page", lambda: geometry(win)[0::2] == [SCREEN_W - 700, 700])
        result["wide_frame"] = geometry(win)
        x, y, w, h = geometry(win)
        click_for_keys(win, x + 150, y + h - 24, "the chat field's keyboard")
        xdo("type", "--delay", "40", "hi alice")
        xdo("key", "Return")
        result["sent"] = wait_for("cm_send_chat", lambda: [a for c, a in calls(log) if c == "cm_send_chat"])
        shot("chat")

        # A known client logging in again (by password) selects its tab, and the chat beside
        # the card follows it: the next reply goes to that client, then back to the other.
        def reply_after_readd(cid, peer, text):
            command("cm-auth %d" % cid)
            wait_for("%s's tab selected" % peer, lambda: peer in xdo("getwindowname", win))
            x, y, w, h = geometry(win)
            # The pointer on the window keeps the re-authorized client's window from minimising.
            xdo("mousemove", x + 150, y + h - 24)
            xdo("click", 1)
            xdo("type", "--delay", "40", text)
            xdo("key", "Return")
            return wait_for("cm_send_chat " + text, lambda: [a for c, a in calls(log)
                                                             if c == "cm_send_chat" and a[1] == text])
        result["sent_bob"] = reply_after_readd(2, "987654321", "hi bob")
        shot("chat-bob")
        result["sent_alice"] = reply_after_readd(1, "123456789", "back to alice")

        # The last client gone: the window closes and the process ends.
        command("cm-remove 1 close")
        command("cm-remove 2 close")
        result["exit"] = wait_for("the process to end", lambda: p.poll() is not None and [p.returncode])[0]

    with recorded(out, result, p):
        try:
            steps()
        except RuntimeError:
            shot("failure")
            raise
    write_result(out, result)


def main(host, out):
    check = Checks()
    for look in LOOKS:
        r = run_inner(__file__, host, os.path.join(out, look), look)
        check("error" not in r, "%s: the run completed (%s)" % (look, r.get("error", "")))
        check(r.get("frame") == [SCREEN_W - 300, 0, 300, 490], "%s: 300 x 490 at the top right (%s)"
              % (look, r.get("frame")))
        check(r.get("login") == [[1, True]], "%s: Accept answered cm_login_res [1, true] (%s)" % (look, r.get("login")))
        check(r.get("accept_minimised", False), "%s: Accept minimised the window" % look)
        check(2.5 <= r.get("auto_minimise_after", 0) < 30, "%s: an authorized client minimises it after 3 s (%.1f s)"
              % (look, r.get("auto_minimise_after", 0)))
        check((r.get("wide_frame") or [0, 0, 0, 0])[0::2] == [SCREEN_W - 700, 700],
              "%s: the chat widened the window to 700 at the top right (%s)"
              % (look, r.get("wide_frame")))
        check(r.get("sent") == [[1, "hi alice"]], "%s: the reply reached cm_send_chat (%s)" % (look, r.get("sent")))
        check(r.get("sent_bob") == [[2, "hi bob"]] and r.get("sent_alice") == [[1, "back to alice"]],
              "%s: after a client logs in again, the reply goes to the tab shown (%s, %s)"
              % (look, r.get("sent_bob"), r.get("sent_alice")))
        check(r.get("exit") == 0, "%s: the process ended after the last client (%s)" % (look, r.get("exit")))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
