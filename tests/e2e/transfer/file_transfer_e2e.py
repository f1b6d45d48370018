#!/usr/bin/env python3
"""kestrune-host --file-transfer 123456789 under Xvfb, driven with xdotool.

A local folder holding an empty one is sent and the peer's tree matches it; an existing file
sent again is kept by Skip and replaced by OK (found through the pane's search field); a
peer folder is received back (found the same way); no ".part" is left. A Windows peer (a scenario) shows "This PC" and its drives. Screenshots of both
panes with the jobs, in light, dark and the pseudo-locale "xx"."""
import filecmp
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, entry, recorded, run_inner, wait_for, widgets, write_result, xdo  # noqa: E402

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "transfer", "scenarios")
TAB = 28  # the tab strip above the page


def geometry(win):
    g = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
    return {k: int(v) for k, v in g.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


class Window:
    """Points of the page in screen coordinates: the panes stand 3 : 3 : 2."""

    def __init__(self, win):
        self.win = win
        g = geometry(win)
        self.x, self.y, self.w, self.h = g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]
        self.pane = self.w * 3 // 8

    def at(self, x, y):
        return self.x + x, self.y + y

    def list_point(self, remote):
        return self.at(self.pane * (1 if remote else 0) + self.pane // 2, TAB + 169 + 150)

    def row(self, remote, i):
        """The middle of the i-th row of a pane's list (rows are 30 high)."""
        return self.at(self.pane * (1 if remote else 0) + 60, TAB + 169 + 15 + 30 * i)

    def send_button(self, remote):
        return self.at(self.pane + 8 + 45, TAB + 117) if remote else self.at(self.pane - 8 - 35, TAB + 117)

    def location_bar(self, remote):
        """The bar's empty end, left of its drop-down button."""
        return self.at(self.pane * (2 if remote else 1) - 116, TAB + 80)


def click(point, button=1):
    xdo("mousemove", *point)
    xdo("click", button)


def select_by_typing(w, remote, text):
    """Type-to-search in the pane under the mouse: the first entry starting with the text."""
    x, y = w.list_point(remote)
    xdo("mousemove", x + 3, y + 3)
    xdo("mousemove", x, y)
    time.sleep(0.05)  # the pointer's enter reaches the list before the keys
    xdo("type", "--delay", "40", text)


def search(wmap, remote):
    """The magnifier (or, while searching, Clear) of a pane, found in the host's widget map."""
    def button():
        found = [b for b in widgets(wmap) if b["name"] == "searchButton" and b["w"] > 0]
        found.sort(key=lambda b: b["x"])
        return found[1 if remote else 0] if len(found) == 2 else None
    b = wait_for("the search button", button)
    click((b["x"] + b["w"] // 2, b["y"] + b["h"] // 2))
    time.sleep(0.3)


def shot(out, name):
    path = os.path.join(out, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def prepare(out, theme=None, lang=None):
    home = os.path.join(out, "home")
    core = os.path.join(out, "core")
    for d in (home, core):
        shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(home, "pack", "sub"))
    os.makedirs(os.path.join(home, "pack", "empty"))
    with open(os.path.join(home, "pack", "a.txt"), "w") as f:
        f.write("first file\n")
    with open(os.path.join(home, "pack", "sub", "b.bin"), "wb") as f:
        f.write(os.urandom(3 << 20))
    for name, text in (("exist_skip.txt", "local skip"), ("exist_ok.txt", "local ok")):
        with open(os.path.join(home, name), "w") as f:
            f.write(text)
    peer_home = os.path.join(core, "peers", "123456789", "fs", "home", "demo")
    os.makedirs(os.path.join(peer_home, "back", "deep"))
    with open(os.path.join(peer_home, "back", "deep", "c.txt"), "w") as f:
        f.write("from the peer\n")
    for name, text in (("exist_skip.txt", "peer skip"), ("exist_ok.txt", "peer ok")):
        with open(os.path.join(peer_home, name), "w") as f:
            f.write(text)
    local = {}
    if theme:
        local["theme"] = theme
    if lang:
        local["lang"] = lang
    if local:
        with open(os.path.join(core, "standin.json"), "w") as f:
            json.dump({"local": local}, f)
    return home, peer_home


def start(host, out, peer, extra=None):
    log = os.path.join(out, "log-%s.txt" % peer)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": os.path.join(out, "home"),
                "KR_WIDGET_MAP": os.path.join(out, "widgets-%s.json" % peer),
                "KR_STANDIN_DIR": os.path.join(out, "core"), "KR_STANDIN_SCENARIO_DIR": SCENARIOS,
                "KR_LINK_SOCKET": "kr-e2e-transfer-%d-%s" % (os.getpid(), peer),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    env.update(extra or {})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--file-transfer", peer], env=env, stdout=f, stderr=subprocess.STDOUT)
    return p, log


def open_window(p, log):
    win = wait_for("the file-transfer window",
                   lambda: xdo("search", "--onlyvisible", "--pid", p.pid, "--name", "File Transfer").split())[0]
    xdo("windowfocus", "--sync", win)
    wait_for("both listings", lambda: {"session_read_local_dir_sync", "session_read_remote_dir"}
             <= {c for c, _ in calls(log)} and "init remote home: " in read(log))
    return Window(win)


def read(log):
    with open(log, errors="replace") as f:
        return f.read()


def no_parts(root):
    return [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(".part")]


def same_tree(a, b):
    r = subprocess.run(["diff", "-r", a, b], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode == 0, r.stdout


def sha(path):
    return subprocess.run(["sha256sum", path], stdout=subprocess.PIPE, text=True).stdout.split()[0]


def questions(log):
    """Overwrite questions the page has taken up (each is shown right after its line)."""
    with open(log, errors="replace") as f:
        return f.read().count("FileDialogEventLoop: consuming<")


def job_events(log, name):
    return [a for c, a in calls(log) if c == name]


def inner(host, out, mode):
    result = {"mode": mode}
    theme = {"dark": "dark"}.get(mode)
    lang = {"xx": "xx"}.get(mode)
    if mode == "windows":
        prepare(out)
        p, log = start(host, out, "555555555")
        with recorded(out, result, p):
            w = open_window(p, log)
            click(w.location_bar(True))
            time.sleep(0.3)
            shot(out, "windows-field")
            xdo("key", "ctrl+a")
            xdo("type", "/")
            xdo("key", "Return")
            wait_for("the drive list", lambda: any(a[1] == "/" for c, a in calls(log) if c == "session_read_remote_dir"))
            # Leaving the field shows the breadcrumb again: "This PC" only.
            click(w.list_point(True))
            time.sleep(1.0)
            result["shot"] = shot(out, "windows")
            result["ok"] = True
        return
    home, peer_home = prepare(out, theme, lang)
    p, log = start(host, out, "123456789")
    wmap = os.path.join(out, "widgets-123456789.json")
    with recorded(out, result, p):
        w = open_window(p, log)
        # The folder with an empty one inside goes to the peer.
        select_by_typing(w, False, "pa")
        wait_for("the folder selected", lambda: "focused on pack" in read(log))
        click(w.send_button(False))
        wait_for("the folder sent", lambda: any(a[2].endswith("/pack") for c, a in calls(log) if c == "session_send_files"))
        wait_for("the folder copied", lambda: same_tree(os.path.join(home, "pack"), os.path.join(peer_home, "pack"))[0])
        time.sleep(0.5)
        result["shot_sent"] = shot(out, "sent-" + mode)
        result["tree_same"], result["diff"] = same_tree(os.path.join(home, "pack"), os.path.join(peer_home, "pack"))
        if mode != "light":
            result["ok"] = True
            return
        # An existing file: Skip keeps it.
        before_skip = sha(os.path.join(peer_home, "exist_skip.txt"))
        click(w.row(False, 2))  # pack, exist_ok.txt, exist_skip.txt
        time.sleep(0.3)
        click(w.send_button(False))
        wait_for("the question", lambda: len(job_events(log, "session_send_files")) >= 2 and
                 str(job_events(log, "session_send_files")[-1][2]).endswith("exist_skip.txt"))
        wait_for("the dialog", lambda: questions(log) >= 1)
        time.sleep(0.3)  # drawn before it is photographed
        result["shot_question"] = shot(out, "question")
        # Skip stands left of OK, below the middle of the centred dialog.
        click(w.at(w.w // 2 + 65, TAB + (w.h - TAB) // 2 + 85))
        wait_for("the skip answer", lambda: len(job_events(log, "session_set_confirm_override_file")) >= 1)
        result["skip_answer"] = job_events(log, "session_set_confirm_override_file")[-1]
        result["skip_kept"] = sha(os.path.join(peer_home, "exist_skip.txt")) == before_skip
        # OK replaces it: the file is found through the pane's search field, whose filter
        # leaves it alone in the list.
        search(wmap, False)
        xdo("type", "--delay", "40", "exist_ok")
        time.sleep(0.5)
        result["shot_search"] = shot(out, "search-local")
        click(w.row(False, 0))
        time.sleep(0.3)
        click(w.send_button(False))
        wait_for("the second question", lambda: str(job_events(log, "session_send_files")[-1][2]).endswith("exist_ok.txt"))
        wait_for("the second dialog", lambda: questions(log) >= 2)
        xdo("key", "Return")
        wait_for("the replaced file", lambda: sha(os.path.join(peer_home, "exist_ok.txt")) ==
                 sha(os.path.join(home, "exist_ok.txt")))
        result["ok_replaced"] = True
        search(wmap, False)  # Clear: the whole list again
        # A peer folder comes back, found through the remote pane's search field.
        search(wmap, True)
        xdo("type", "--delay", "40", "back")
        time.sleep(0.5)
        result["shot_search_remote"] = shot(out, "search-remote")
        click(w.row(True, 0))
        time.sleep(0.3)
        click(w.send_button(True))
        wait_for("the folder received", lambda: same_tree(os.path.join(peer_home, "back"), os.path.join(home, "back"))[0])
        result["received"] = True
        search(wmap, True)
        result["alive"] = p.poll() is None
        time.sleep(0.5)
        result["shot_jobs"] = shot(out, "jobs")
        result["parts_left"] = no_parts(home) + no_parts(os.path.join(out, "core"))
        result["ok"] = True


def main(host, out):
    check = Checks()
    for mode in ("light", "dark", "xx", "windows"):
        r = run_inner(os.path.abspath(__file__), host, os.path.join(out, mode), mode)
        check("error" not in r, "%s: %s" % (mode, r.get("error", "ran")))
        if mode == "windows":
            check(r.get("ok"), "windows: the drive list was read")
            continue
        check(r.get("tree_same"), "%s: the sent folder equals the peer's copy %s" % (mode, r.get("diff", "")))
        if mode == "light":
            check(r.get("skip_answer", [None] * 4)[3] is False, "Skip answered without overwriting: %s" % r.get("skip_answer"))
            check(r.get("skip_kept"), "Skip kept the peer's file")
            check(r.get("ok_replaced"), "OK replaced the peer's file")
            check(r.get("received"), "the peer's folder came back")
            check(r.get("alive"), "the window lived through both panes' Search and Clear")
            check(r.get("parts_left") == [], "no .part file left: %s" % r.get("parts_left"))
    return check.result()


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:5])
    else:
        sys.exit(main(sys.argv[1], sys.argv[2]))
