#!/usr/bin/env python3
"""Markup from outside under Xvfb: "<img src=/dev/zero>" as a connection manager client's name,
ID and port-forward target, as names in a peer's file listing, and as the title and text of a
session's message box. Each is shown as the text it is, and the host's memory stays flat (a
label that took it for markup would read /dev/zero without end). With KR_WIDGET_MAP the host
writes its widget map for this user only and never the text of a password field: a password
typed into a remote window's password box reaches the core (its journal) but neither the map
nor the trace. The screens are kept in out/*.png."""
import json
import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import (Checks, Journal, calls, click_for_keys, control, entry, find, recorded, run_inner,  # noqa: E402
                         wait_for, widgets, write_result, xdo)

HOSTILE = "<img src=/dev/zero>"
PEER = "777777777"
SECRET = "typed-s3cret-42"
FLAT_MB = 64  # what the windows may still grow by while they show the texts


def rss_mb(pid):
    """Resident and peak memory of a process, in MiB."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]) // 1024, int(fields["VmHWM"].split()[0]) // 1024


def window_of(pid):
    for w in xdo("search", "--onlyvisible", "--pid", pid, "--name", ".*").split():
        if xdo("getwindowname", w).strip():
            return w
    return None


def widget_texts(path):
    return [w.get("text", "") for w in widgets(path)]


def start(host, out, name, args, extra=None, look="light"):
    core = os.path.join(out, "core-" + name)
    os.makedirs(core)
    if look == "xx":
        with open(os.path.join(core, "standin.json"), "w") as f:
            json.dump({"local": {"lang": "xx"}}, f)
    log = os.path.join(out, "log-%s.txt" % name)
    ctl = os.path.join(out, "ctl-%s.sock" % name)
    scenarios = os.path.join(out, "scenarios")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_STANDIN_CONTROL": ctl, "KR_STANDIN_SCENARIO_DIR": scenarios,
                "KR_SYSTEM_APPEARANCE": "dark" if look == "dark" else "light",
                "KR_LINK_SOCKET": "kr-e2e-markup-%s-%d" % (name, os.getpid()),
                "XDG_RUNTIME_DIR": os.path.join(out, "run-" + name)})
    env.update(extra or {})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_CLOSE_AFTER_MS", "KR_STANDIN_HIDE_CM"):
        env.pop(k, None)
    with open(log, "w") as f:
        p = subprocess.Popen([host] + args, env=env, stdout=f, stderr=subprocess.STDOUT)
    return p, log, ctl


def shot(out, name, win):
    g = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
    subprocess.run(["import", "-window", "root", "-crop", "%sx%s+%s+%s" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"]),
                    "+repage", os.path.join(out, name + ".png")], check=False)


def client(n, name, peer_id, port_forward, file_transfer):
    return {"id": n, "authorized": False, "is_file_transfer": file_transfer, "is_view_camera": False,
            "is_terminal": False, "port_forward": port_forward, "name": name, "avatar": "", "peer_id": peer_id,
            "keyboard": True, "clipboard": True, "audio": True, "file": True, "restart": True, "recording": False,
            "block_input": False, "disconnected": False, "from_switch": False, "in_voice_call": False,
            "incoming_voice_call": False}


def cm_run(host, out, look):
    """The connection manager in one look: a client not yet accepted, named by the peer."""
    result = {}
    name = "cm" if look == "light" else "cm-" + look
    cm, cm_log, cm_ctl = start(host, out, name, ["--cm"], look=look)
    os.makedirs(os.path.join(out, name))
    with recorded(os.path.join(out, name), result, cm):
        wait_for("the control socket", lambda: os.path.exists(cm_ctl))
        wait_for("the cm stream", lambda: "cm" in control(cm_ctl, "stats"))
        base = control(cm_ctl, "cm-add " + json.dumps(client(1, "calm", "123456789", "calm", False)))
        win = wait_for("the window", lambda: window_of(cm.pid))
        wait_for("the card's buttons", lambda: any(c == "cm_can_elevate" for c, _ in calls(cm_log)))
        time.sleep(2)
        result["cm_before_mb"] = rss_mb(cm.pid)
        result["cm_add"] = [base, control(cm_ctl, "cm-add " + json.dumps(client(2, HOSTILE, HOSTILE, HOSTILE, True)))]
        wait_for("the second card", lambda: sum(1 for c, _ in calls(cm_log) if c == "cm_can_elevate") >= 2)
        time.sleep(5)
        result["cm_alive"] = cm.poll() is None
        if result["cm_alive"]:
            result["cm_after_mb"] = rss_mb(cm.pid)
            shot(out, name, win)
    return result


def inner(host, out):
    result = {}
    os.makedirs(os.path.join(out, "scenarios"))
    with open(os.path.join(out, "scenarios", PEER + ".json"), "w") as f:
        json.dump({"raw_entries": {"/home/demo": [
            {"entry_type": 4, "modified_time": 0, "name": HOSTILE, "size": 1},
            {"entry_type": 1, "modified_time": 0, "name": "<b>x</b>", "size": 0},
            {"entry_type": 4, "modified_time": 0, "name": "report\u202etxt.exe", "size": 1}]}}, f)

    # The connection manager in light, dark and the pseudo-locale.
    result["cm"] = {look: cm_run(host, out, look) for look in ("light", "dark", "xx")}

    # A file-transfer window whose peer lists such names and sends such a message box.
    wmap = os.path.join(out, "widgets.json")
    ft, ft_log, ft_ctl = start(host, out, "ft", ["--file-transfer", PEER], {"KR_WIDGET_MAP": wmap})
    result2 = {}
    os.makedirs(os.path.join(out, "ft"))
    with recorded(os.path.join(out, "ft"), result2, ft):
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(ft_log) if c == "session_add_sync"), None))
        win = wait_for("the window", lambda: window_of(ft.pid))
        wait_for("the peer's listing", lambda: any(c == "session_read_remote_dir" for c, _ in calls(ft_log)))
        time.sleep(3)
        shot(out, "listing", win)
        result2["before_mb"] = rss_mb(ft.pid)
        box = {"name": "msgbox", "type": "custom-nocancel-info", "title": HOSTILE, "text": HOSTILE, "link": ""}
        result2["msgbox"] = control(ft_ctl, "emit-session %s %s" % (sid, json.dumps(box)))
        wait_for("the message box in the widget map", lambda: widget_texts(wmap).count(HOSTILE) >= 2)
        time.sleep(5)
        result2["alive"] = ft.poll() is None
        result2["after_mb"] = rss_mb(ft.pid)
        result2["shown"] = [t for t in widget_texts(wmap) if "img" in t or "x</b>" in t]
        shot(out, "file-transfer", win)
    result["ft"] = result2

    # A remote window's password box, typed into while the widget map is written.
    pmap = os.path.join(out, "widgets-remote.json")
    rw, rw_log, rw_ctl = start(host, out, "remote", ["--connect", "123456789"], {"KR_WIDGET_MAP": pmap})
    result3 = {}
    os.makedirs(os.path.join(out, "remote"))
    with recorded(os.path.join(out, "remote"), result3, rw):
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(rw_log) if c == "session_add_sync"), None))
        win = wait_for("the remote window", lambda: window_of(rw.pid))
        # Frames show the session is up and its events reach the window; a box sent sooner can be lost.
        wait_for("frames", lambda: sum(1 for c, a in calls(rw_log) if c == "session_next_rgba" and a and a[0] == sid) >= 5)
        ask = {"name": "msgbox", "type": "input-password", "title": "Password Required", "text": "", "link": ""}
        control(rw_ctl, "emit-session %s %s" % (sid, json.dumps(ask)))
        edit = wait_for("the password field", lambda: find(pmap, "krPasswordEdit"))
        click_for_keys(win, edit["x"] + 20, edit["y"] + edit["h"] // 2, "the password field's keyboard")
        xdo("type", "--delay", "30", SECRET)
        time.sleep(1)
        shot(out, "password", win)
        with open(pmap) as f:
            result3["map_has_secret"] = SECRET in f.read()
        result3["map_mode"] = oct(stat.S_IMODE(os.stat(pmap).st_mode))
        xdo("key", "Return")
        journal = Journal(rw_ctl)
        result3["sent"] = bool(wait_for("the typed password sent",
                                        lambda: any(SECRET in a for a in journal.args("session_login"))))
        result3["secret_in_log"] = any(SECRET in l for l in open(rw_log, errors="replace"))
        result3["login_traced"] = [a for c, a in calls(rw_log) if c == "session_login"]
    result["remote"] = result3
    write_result(out, result)


def main(host, out):
    check = Checks()
    r = run_inner(os.path.abspath(__file__), host, out, timeout=280)
    print(json.dumps(r, indent=1))
    check("error" not in r, "the run: %s" % r.get("error"))
    for look, cm in r.get("cm", {}).items():
        check("error" not in cm, look + ": the connection manager's run: %s" % cm.get("error"))
        check(cm.get("cm_add") == ["ok", "ok"], look + ": the clients were added")
        check(cm.get("cm_alive"), look + ": the connection manager is alive after showing the client")
        if cm.get("cm_alive"):
            before, after = cm["cm_before_mb"], cm["cm_after_mb"]
            check(after[0] - before[0] < FLAT_MB and after[1] - before[1] < FLAT_MB,
                  look + ": the connection manager's memory stays flat: %s -> %s MiB (resident, peak)"
                  % (before, after))
    check(len(r.get("cm", {})) == 3, "the connection manager ran in every look")
    ft = r.get("ft", {})
    check("error" not in ft, "the file-transfer run: %s" % ft.get("error"))
    check(ft.get("alive"), "the file-transfer window is alive after the listing and the message box")
    if ft.get("alive"):
        before, after = ft["before_mb"], ft["after_mb"]
        check(after[0] - before[0] < FLAT_MB and after[1] - before[1] < FLAT_MB,
              "the file-transfer window's memory stays flat: %s -> %s MiB (resident, peak)" % (before, after))
    check(ft.get("shown", []).count(HOSTILE) >= 2, "the title and text read as given: %s" % ft.get("shown"))
    rw = r.get("remote", {})
    check("error" not in rw, "the remote window's run: %s" % rw.get("error"))
    check(rw.get("sent"), "the typed password reached the core")
    check(rw.get("map_has_secret") is False, "the widget map holds no typed password")
    check(rw.get("secret_in_log") is False, "neither the App's log nor the core's trace holds it: %s"
          % rw.get("login_traced"))
    check(rw.get("map_mode") == "0o600", "the widget map is this user's only: %s" % rw.get("map_mode"))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
