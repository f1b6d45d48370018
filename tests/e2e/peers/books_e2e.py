#!/usr/bin/env python3
"""The address book and the accessible devices as a user meets them around a slow account
server: kestrune-host under Xvfb beside the loopback account server (a personal book, a shared
one, users and devices). A first run pulls and leaves the caches; a second start with the
server holding every answer for 9 s shows the cached book and devices (read by OCR) before any
answer. With every peer tab unticked, whether the peers were selected before or not, no bulk
action reaches the server; with the tab shown the same clicks delete. Finally, on a fresh
start, the login dialog logs in by typing the name, Tab, the password and Enter."""
import json
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
from e2e_support import Checks, bare_word, entry, find_word, ocr_text, ocr_words, recorded, run_inner, stop, wait_for, xdo  # noqa: E402
from account_server import server_log, start_server  # noqa: E402
from peers_e2e import BAR_H, CONTENT, HEIGHT, LEFT, RIGHT, STATUS_H, TOP, WIDTH, Window, host_env, settle, \
    write_core  # noqa: E402

SLOW = ["/api/currentUser", "/api/ab/personal", "/api/ab/settings", "/api/ab/shared/profiles", "/api/ab/peers",
        "/api/users", "/api/peers", "/api/device-group/accessible"]
DELAY_S = 9


def control(port, path, body=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=json.dumps(body or {}).encode(),
                                 method="POST", headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req, timeout=10).read()


def bulk_requests(requests):
    """What a bulk action on the book sends: deletions and peer updates."""
    return [r for r in server_log(requests)
            if (r["method"] == "DELETE" and r["path"].startswith("/api/ab/peer/"))
            or r["path"].startswith("/api/ab/peer/update/")]


def peer_area(w, path, name):
    """The peer tabs' part of a screen as its own picture."""
    out = os.path.join(os.path.dirname(path), name + ".png")
    subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (WIDTH - LEFT - RIGHT, HEIGHT - TOP - STATUS_H,
                                                                w.x + LEFT, w.y + TOP), "+repage", out], check=True)
    return out


def words_on_screen(w, name, words):
    """The words of `words` that OCR reads in the peer tabs now."""
    area = peer_area(w, w.shoot(name), name + "-area")
    text = ocr_text(area)
    return [x for x in words if x in text]


TAB_WORDS = ["Recent", "Favorites", "Discovered", "Address", "Accessible"]


def menu_rows(w, name, words, at):
    """Where the tab menu near `at` shows these tab names (OCR), by name."""
    shot = w.shoot("menu-" + name)
    x0, y0 = max(0, at[0] - 60), max(0, at[1] - 260)
    box = os.path.join(w.out, "menu-%s-box.png" % name)
    subprocess.run(["convert", shot, "-crop", "420x520+%d+%d" % (x0, y0), "+repage", box], check=True)
    found = {}
    for scale, threshold in ((3, None), (3, 60)):
        for word, x, y in ocr_words(box, scale, threshold):
            word = bare_word(word)
            if word in words and word not in found:
                found[word] = (x0 + int(x), y0 + int(y))
        if len(found) == len(words):
            break
    return found


def toggle_tabs(w, at, name, words):
    """Opens the tab menu with a secondary click at `at` and clicks the rows of those tabs."""
    w.click(at, button=3)
    rows = wait_for("the tab menu", lambda: (lambda r: r if len(r) == len(words) else None)(menu_rows(w, name, words, at)))
    for word in words:
        w.click(rows[word])
        time.sleep(0.4)
    xdo("key", "Escape")
    time.sleep(0.8)


def hide_all_tabs(w, at, name):
    toggle_tabs(w, at, name, TAB_WORDS)


def show_book_tab(w):
    """From the empty area: the tab menu's address-book row."""
    toggle_tabs(w, w.point(300, CONTENT + 150), "show-book", ["Address"])


def select_all(w):
    """The header's "Select" (fourth from the right on the book's tab), then "Select All"."""
    w.click(w.right(104, BAR_H // 2))
    time.sleep(0.6)
    w.click(w.right(44, BAR_H // 2))
    time.sleep(0.6)


def delete_selection(w):
    """The bar's Delete (its first button), then Enter in the confirmation."""
    w.click(w.point(14, BAR_H // 2))
    time.sleep(1.0)
    xdo("key", "Return")
    time.sleep(1.5)


def inner(host, out, server, look):
    core = os.path.join(out, "core")
    os.makedirs(core)
    srv, port = start_server(server, out, os.path.join(HERE, "seed.json"))
    api = "http://127.0.0.1:%d" % port
    write_core(core, api, look, ui={"peer-tab-index": "3"})
    requests = os.path.join(out, "requests.jsonl")
    result = {"look": look}
    try:
        # A first run pulls the books and devices and leaves their caches.
        with open(os.path.join(out, "log1.txt"), "w") as f:
            p1 = subprocess.Popen([host], env=host_env(out, core, "first"), stdout=f, stderr=subprocess.STDOUT)
        with recorded(out, result, p1):
            Window(out)
            wait_for("the caches", lambda: os.path.exists(os.path.join(core, "ab_cache.json"))
                     and os.path.exists(os.path.join(core, "group_cache.json")))
            time.sleep(1)
        if "error" in result:
            return
        # The second start: every answer held for 9 s.
        for path in SLOW:
            control(port, "/_control/fault", {"path": path, "delay_ms": DELAY_S * 1000})
        log2 = os.path.join(out, "log2.txt")
        before = len(server_log(requests))
        with open(log2, "w") as f:
            p2 = subprocess.Popen([host], env=host_env(out, core, "second"), stdout=f, stderr=subprocess.STDOUT)
        started = time.time()
        with recorded(out, result, p2):
            w = Window(out)
            wait_for("the held user refresh", lambda: any(r["path"] == "/api/currentUser"
                                                                   for r in server_log(requests)[before:]))
            asked = time.time()
            seen = wait_for("the cached book on screen",
                            lambda: words_on_screen(w, "cached-book", ["Office", "Laptop", "Home"]), step=0.05)
            result["book_after_s"] = round(time.time() - started, 2)
            result["book_before_answer_s"] = round(asked + DELAY_S - time.time(), 2)
            result["book_words"] = seen
            result["book_shot"] = os.path.join(out, "cached-book.png")
            # The accessible devices' tab: its pull is held as well.
            w.tab(4)
            clicked = time.time()
            seen = wait_for("the cached devices on screen",
                            lambda: words_on_screen(w, "cached-devices", ["lab-1", "lab-2", "desk"]), step=0.05)
            result["devices_after_click_s"] = round(time.time() - clicked, 2)
            result["devices_words"] = seen
            result["devices_shot"] = os.path.join(out, "cached-devices.png")
            held = [r for r in server_log(requests)[before:] if r["path"] in SLOW]
            result["held_requests"] = len(held)
            # The answers come; from here the server answers at once.
            control(port, "/_control/faults/clear")
            wait_for("the book's peers read", lambda: any(r["path"] == "/api/ab/peers" for r in server_log(requests)[before:]))
            time.sleep(DELAY_S + 2)
            w.tab(3)
            settle(w, "book-" + look)

            # Every tab hidden first: the clicks where Select, Select All and Delete were.
            hide_all_tabs(w, w.point(10, BAR_H // 2), "tabs")
            result["hidden_shot"] = settle(w, "all-hidden-" + look)
            select_all(w)
            result["hidden_selected_words"] = words_on_screen(w, "hidden-select", ["Selected"])
            delete_selection(w)
            result["hidden_after"] = [r["path"] for r in bulk_requests(requests)]
            xdo("key", "Escape")

            # Selected first, then every tab hidden from the bar's menu.
            show_book_tab(w)
            settle(w, "book-again-" + look)
            select_all(w)
            result["selected_words"] = words_on_screen(w, "selected", ["Selected"])
            result["selected_shot"] = os.path.join(out, "selected.png")
            # Only the book's tab is shown by now: its row is the one to untick.
            toggle_tabs(w, w.point(200, BAR_H // 2), "bar", ["Address"])
            result["hidden_after_select_shot"] = settle(w, "hidden-after-select-" + look)
            delete_selection(w)
            result["before_after"] = [r["path"] for r in bulk_requests(requests)]
            xdo("key", "Escape")

            # The same clicks with the tab shown delete the selected peers.
            show_book_tab(w)
            settle(w, "book-third-" + look)
            select_all(w)
            delete_selection(w)
            wait_for("the deletion", lambda: bulk_requests(requests))
            result["shown_deleted"] = [json.loads(r.get("body") or "[]") for r in bulk_requests(requests)]
            result["done_selection"] = True
        if "error" in result:
            return

        # A fresh start without a login: the book's Login button, then the keyboard.
        core3 = os.path.join(out, "core3")
        os.makedirs(core3)
        with open(os.path.join(core3, "standin.json"), "w") as f:
            json.dump({"options": {"api-server": api}, "local": {}, "local_ui": {"peer-tab-index": "3"}}, f)
        mark = len(server_log(requests))
        with open(os.path.join(out, "log3.txt"), "w") as f:
            p3 = subprocess.Popen([host], env=host_env(out, core3, "third"), stdout=f, stderr=subprocess.STDOUT)
        with recorded(out, result, p3):
            w = Window(out)
            shot = settle(w, "login-prompt-" + look)
            area = peer_area(w, shot, "login-prompt-area")
            at = wait_for("the Login button", lambda: find_word(area, "Login") or find_word(
                peer_area(w, w.shoot("login-prompt"), "login-prompt-area"), "Login"))
            w.click((w.x + LEFT + at[0], w.y + TOP + at[1]))
            wait_for("the login dialog's options", lambda: any(r["path"] == "/api/login-options"
                                                                for r in server_log(requests)[mark:]))
            time.sleep(1.0)
            xdo("type", "--delay", "40", "alice")
            xdo("key", "Tab")
            xdo("type", "--delay", "40", "pw")
            result["login_typed_shot"] = w.shoot("login-typed-" + look)
            xdo("key", "Return")
            wait_for("the login request", lambda: any(r["path"] == "/api/login" for r in server_log(requests)[mark:]))
            login = [r for r in server_log(requests)[mark:] if r["path"] == "/api/login"][0]
            result["login_body"] = json.loads(login.get("body") or "{}")
            wait_for("the pull after the login", lambda: any(r["path"] == "/api/ab/personal"
                                                             for r in server_log(requests)[mark:]))
            result["logged_in_shot"] = settle(w, "logged-in-" + look)
            result["done_login"] = True
    finally:
        stop(srv)


def main(host, out):
    server = os.environ.get("KR_ACCOUNT_SERVER") or sys.argv[3]
    check = Checks()
    r = run_inner(__file__, host, os.path.join(out, "light"), server, "light", timeout=900)
    check("error" not in r, "the run completed (%s)" % r.get("error", ""))
    check(r.get("book_before_answer_s", -1) > 0,
          "the cached book is on screen before the held answer (%ss after start, %ss to spare: %s)"
          % (r.get("book_after_s"), r.get("book_before_answer_s"), r.get("book_words")))
    check(0 <= r.get("devices_after_click_s", 99) < DELAY_S,
          "the cached devices are on screen %ss after the tab's click (%s)"
          % (r.get("devices_after_click_s"), r.get("devices_words")))
    check(r.get("held_requests", 0) >= 1, "the server held the requests (%s)" % r.get("held_requests"))
    check(not r.get("hidden_selected_words") and not r.get("hidden_after"),
          "with every tab hidden no selection and no bulk request (%s, %s)"
          % (r.get("hidden_selected_words"), r.get("hidden_after")))
    check(r.get("selected_words") == ["Selected"], "with the tab shown the peers are selected (%s)"
          % r.get("selected_words"))
    check(r.get("before_after") == [], "a selection made before the tabs went sends nothing (%s)"
          % r.get("before_after"))
    deleted = r.get("shown_deleted", [])
    check(bool(deleted) and len(deleted[0]) == 4, "with the tab shown the same clicks delete the four (%s)" % deleted)
    body = r.get("login_body", {})
    check(r.get("done_login") and body.get("username") == "alice" and body.get("password") == "pw",
          "name, Tab, password, Enter logs in (%s)" % {k: body.get(k) for k in ("username", "type")})
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
