#!/usr/bin/env python3
"""The peer tabs of the main window as a user meets them: kestrune-host under Xvfb with the
stand-in's twelve seeded recent peers, logged in to the loopback account server (a personal
book and a read-only shared one with coloured tags, two users, one device group). Clicks each
tab icon, switches big tiles, small tiles and list, searches, adds a peer to the favourites
from its card menu, drags a tab icon, selects a tag chip and a user, double-clicks a card, and
restarts to find the tab order and the view type kept. Screens in light, dark and "xx"."""
import json
import re
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from account_server import runs_in_each_look, server_log, standin_env, start_server  # noqa: E402
from e2e_support import Checks, call_names, calls, entry, recorded, stop, wait_for, xdo  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "display_menu"))
from display_menu_e2e import picture  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1180, 720
# The peer tabs' corner in the window: right of the ID pane, under the connect panel; and
# their margin to the window's right edge.
LEFT, TOP, RIGHT = 213, 213, 12
TAB_W, BAR_H = 36, 32
# The service status line and its divider under the tabs, at the window's bottom.
STATUS_H = 46
CONTENT = BAR_H + 12  # the first card's top
MORE = (232 + 200, CONTENT + 124)
FIELD = (124, -92)  # the remote-ID field of the connect panel above the tabs  # the second big tile's menu button
TAG_WORK = (0xF4, 0x43, 0x36)  # 4294198070


def host_env(out, core, tag):
    return standin_env(out, core, "kr-e2e-peers-%s-%d" % (tag, os.getpid()), {"KR_STANDIN_SEED_PEERS": "1"})


class Window:
    """The main window at a known place and size; points are relative to the peer tabs."""

    def __init__(self, out, name="Kestrune"):
        self.out = out
        self.wid = wait_for("the main window", lambda: window_named(name))
        xdo("windowmove", self.wid, 0, 0)
        xdo("windowsize", self.wid, WIDTH, HEIGHT)
        wait_for("the window size", lambda: self.geometry()[2:] == (WIDTH, HEIGHT))
        self.x, self.y = self.geometry()[:2]

    def geometry(self):
        g = {}
        for line in xdo("getwindowgeometry", "--shell", self.wid).split():
            k, _, v = line.partition("=")
            g[k] = int(v) if v.lstrip("-").isdigit() else v
        return g.get("X", 0), g.get("Y", 0), g.get("WIDTH", 0), g.get("HEIGHT", 0)

    def pin(self):
        """Back at its place and size: on a loaded machine the window's own restored frame can
        land after the move at start."""
        if self.geometry() != (self.x, self.y, WIDTH, HEIGHT):
            xdo("windowmove", self.wid, 0, 0)
            xdo("windowsize", self.wid, WIDTH, HEIGHT)
            wait_for("the window back in place", lambda: self.geometry() == (self.x, self.y, WIDTH, HEIGHT))

    def point(self, dx, dy):
        return self.x + LEFT + dx, self.y + TOP + dy

    def right(self, dx_from_right, dy):
        return self.x + WIDTH - RIGHT - dx_from_right, self.y + TOP + dy

    def click(self, p, button=1, times=1):
        xdo("mousemove", p[0], p[1])
        time.sleep(0.15)
        xdo("click", "--repeat", times, "--delay", 80, button)

    def tab(self, position):
        self.click(self.point(position * TAB_W + TAB_W // 2, BAR_H // 2))

    def shoot(self, name):
        path = os.path.join(self.out, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True)
        return path

    def page(self, path):
        """The peer tabs' pixels of a screen."""
        return crop(path, self.x + LEFT, self.y + TOP, WIDTH - LEFT - RIGHT, HEIGHT - TOP - STATUS_H)


def crop(path, x, y, w, h):
    return picture(path, w, h, x, y)


def window_named(name):
    """The id of the top-level window of that title (xdotool's --pid search misses ours)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], stdout=subprocess.PIPE, text=True).stdout
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(', line)
        if m and re.fullmatch(name, m.group(2)) and viewable(m.group(1)):
            return m.group(1)
    return None


def viewable(wid):
    """Mapped and shown: a window of the same title may exist unmapped beside it."""
    info = subprocess.run(["xwininfo", "-id", wid], stdout=subprocess.PIPE, text=True).stdout
    return "Map State: IsViewable" in info


def differing(a, b):
    return sum(1 for ra, rb in zip(a, b) for x, y in zip(ra, rb) if x != y)


def settle(w, name, steady=2):
    """Shoots until two screens in a row agree on the peer tabs' pixels."""
    last = None
    end = time.time() + 30
    while time.time() < end:
        w.pin()
        path = w.shoot(name)
        px = w.page(path)
        if last is not None and differing(last, px) == 0:
            return path
        last = px
        time.sleep(0.4)
    return path


def colour_at(path, colour, box, tolerance=12):
    """The first point in box (x, y, w, h) with that colour."""
    x0, y0, bw, bh = box
    rows = crop(path, x0, y0, bw, bh)
    for j, row in enumerate(rows):
        for i, px in enumerate(row):
            if all(abs(a - b) <= tolerance for a, b in zip(px[:3], colour)):
                return x0 + i, y0 + j
    return None


def journal_calls(log, name):
    return [a for n, a in calls(log) if n == name]


def write_core(core, api, look, ui=None):
    local = {"access_token": "tok-alice",
             "user_info": json.dumps({"name": "alice", "display_name": "Alice", "email": "alice@example.com",
                                      "status": 1, "is_admin": True})}
    if look == "dark":
        local["theme"] = "dark"
    if look == "xx":
        local["lang"] = "xx"
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"options": {"api-server": api}, "local": local, "local_ui": ui or {}}, f)


def inner(host, out, server, look):
    core = os.path.join(out, "core")
    os.makedirs(core)
    srv, port = start_server(server, out, os.path.join(HERE, "seed.json"))
    write_core(core, "http://127.0.0.1:%d" % port, look)
    requests = os.path.join(out, "requests.jsonl")
    log = os.path.join(out, "log.txt")
    result = {"look": look, "shots": {}}
    shots = result["shots"]
    with open(log, "w") as f:
        p = subprocess.Popen([host], env=host_env(out, core, look), stdout=f, stderr=subprocess.STDOUT)
    try:
        with recorded(out, result, p):
            w = Window(out)
            wait_for("the online query", lambda: journal_calls(log, "query_onlines"))
            wait_for("the address books", lambda: any(r["path"] == "/api/ab/peers" for r in server_log(requests)))
            shots["recent-grid"] = settle(w, "recent-grid-" + look)
            result["first_query"] = journal_calls(log, "query_onlines")[0]
            # Later queries ask only for the cards on screen.
            wait_for("a query of the visible cards", lambda: len(journal_calls(log, "query_onlines")) >= 2)
            # The five tab icons, one after the other.
            for i, name in enumerate(("recent", "fav", "lan", "ab", "group")):
                w.tab(i)
                if name == "ab":
                    wait_for("the chips", lambda: colour_at(w.shoot("ab-wait"), TAG_WORK,
                                                            (*w.point(0, BAR_H), 220, 300)))
                shots["tab-" + name] = settle(w, "tab-%s-%s" % (name, look))
            # The remote-ID field suggests the accessible devices too (pulled with their tab):
            # "lab-" names the two lab hosts, which no other list holds.
            w.click(w.point(*FIELD))
            before = w.shoot("suggest-before-" + look)
            xdo("type", "--delay", "60", "lab-")
            box = (w.x + LEFT + FIELD[0] - 120, w.y + TOP + FIELD[1] + 20, 300, 110)
            wait_for("the suggestions", lambda: differing(crop(before, *box), crop(w.shoot("suggest-wait"), *box)) > 3000)
            shots["suggestions"] = settle(w, "suggestions-" + look)
            result["suggestion_pixels"] = differing(crop(before, *box), crop(shots["suggestions"], *box))
            xdo("key", "ctrl+a")
            xdo("key", "BackSpace")
            xdo("key", "Escape")
            # The view types on the recent tab: the view button is the last of the header.
            w.tab(0)
            settle(w, "back-" + look)
            for downs, name in ((2, "tile"), (3, "list"), (1, "grid")):
                w.click(w.right(14, BAR_H // 2))
                time.sleep(0.5)
                shots["menu-view"] = w.shoot("menu-view-" + look)
                for _ in range(downs):
                    xdo("key", "Down")
                xdo("key", "Return")
                shots["recent-" + name] = settle(w, "recent-%s-%s" % (name, look))
            # A card's menu: the second card (234567891, Linux, not a favourite).
            w.click(w.point(*MORE))
            time.sleep(0.8)
            shots["card-menu"] = w.shoot("card-menu-" + look)
            xdo("key", "Escape")
            if look != "light":
                return
            # Search: the field sits left of the select and view buttons.
            w.click(w.right(74, BAR_H // 2))
            time.sleep(0.5)
            xdo("type", "--delay", "40", "lab")
            shots["search"] = settle(w, "search-" + look)
            xdo("key", "ctrl+a")
            xdo("key", "BackSpace")
            settle(w, "search-cleared-" + look)
            # Add to Favorites from the second card's menu.
            w.click(w.point(*MORE))
            time.sleep(0.8)
            for _ in range(8):
                xdo("key", "Down")
            xdo("key", "Return")
            wait_for("main_store_fav", lambda: journal_calls(log, "main_store_fav"))
            result["store_fav"] = journal_calls(log, "main_store_fav")
            w.tab(1)
            shots["fav-after"] = settle(w, "fav-after-" + look)
            # The address book: select the "work" chip.
            w.tab(3)
            chip = wait_for("the work chip", lambda: colour_at(w.shoot("ab-chips"), TAG_WORK,
                                                               (*w.point(0, BAR_H), 220, 300)))
            w.click((chip[0] + 20, chip[1]))
            shots["ab-work"] = settle(w, "ab-work-" + look)
            result["ab_chip"] = chip
            # The shared, read-only book from the chooser at the side panel's top.
            w.click(w.point(99, 55))
            time.sleep(0.8)
            shots["ab-books"] = w.shoot("ab-books-" + look)
            w.click(w.point(51, 142))  # "Team", under the chooser's search field
            wait_for("the shared book's peers", lambda: any(r["path"] == "/api/ab/peers" and "g-team" in r.get("query", "") + r["path"] + r.get("body", "")
                                                            for r in server_log(requests)))
            shots["ab-team"] = settle(w, "ab-team-" + look)
            w.click(w.point(208 + 200, CONTENT + 124))
            time.sleep(0.8)
            shots["ab-team-menu"] = w.shoot("ab-team-menu-" + look)
            xdo("key", "Escape")
            # Accessible devices: select the user "bob".
            w.tab(4)
            wait_for("the users", lambda: any(r["path"] == "/api/users" for r in server_log(requests)))
            shots["group"] = settle(w, "group-" + look)
            # Bob's row narrows the devices to his one.
            w.click(w.point(50, 148))
            shots["group-bob"] = settle(w, "group-bob-" + look)
            second_card = (w.x + LEFT + 150 + 232, w.y + TOP + CONTENT + 20, 100, 60)
            result["group_filtered"] = differing(crop(shots["group"], *second_card), crop(shots["group-bob"], *second_card))
            # Drag the recent tab icon onto the discovered one's place.
            w.tab(0)
            settle(w, "before-drag")
            x0, y0 = w.point(TAB_W // 2, BAR_H // 2)
            xdo("mousemove", x0, y0)
            xdo("mousedown", 1)
            for step in range(1, 11):
                xdo("mousemove", x0 + step * 2 * TAB_W // 10 + 4, y0)
                time.sleep(0.05)
            xdo("mouseup", 1)
            wait_for("the stored order", lambda: any(a and a[0] == "peer-tab-order"
                                                     for a in journal_calls(log, "set_local_ui_option")))
            result["order_calls"] = [a for a in journal_calls(log, "set_local_ui_option") if a and a[0] == "peer-tab-order"]
            # The list view, kept over the restart.
            w.click(w.right(14, BAR_H // 2))
            time.sleep(0.5)
            for _ in range(3):
                xdo("key", "Down")
            xdo("key", "Return")
            xdo("mousemove", w.x + 100, w.y + 400)
            before = settle(w, "before-restart")
            result["ui_calls"] = [a for a in journal_calls(log, "set_local_ui_option") if a and a[0] == "peer-card-ui-type"]
            # Double click the first card: a remote window opens.
            x, y = w.point(100, CONTENT + 20)
            xdo("mousemove", x, y)
            time.sleep(0.2)
            xdo("click", "--repeat", 2, "--delay", 60, 1)
            wait_for("the remote window", lambda: window_named(".*Remote Desktop.*"))
            result["remote_window"] = True
            result["queries"] = journal_calls(log, "query_onlines")
            result["connect_calls"] = [n for n in call_names(log) if n in ("session_add_sync", "session_start")]
            stop(p)
            # The restart keeps the order and the view type.
            log2 = os.path.join(out, "log2.txt")
            with open(log2, "w") as f:
                p2 = subprocess.Popen([host], env=host_env(out, core, "again"), stdout=f, stderr=subprocess.STDOUT)
            try:
                w2 = Window(out)
                wait_for("the online query", lambda: journal_calls(log2, "query_onlines"))
                xdo("mousemove", w.x + 100, w.y + 400)
                after = settle(w2, "after-restart")
                # The tab icons and the cards (the search field is not kept, and need not be).
                tabs = (w.x + LEFT, w.y + TOP, 5 * TAB_W, BAR_H)
                # The first rows of cards: the status line and the home's button strip below them
                # say how far the new start has got, and are not theirs.
                cards = (w.x + LEFT, w.y + TOP + CONTENT, WIDTH - LEFT - RIGHT, 240)
                result["restart_diff"] = sum(differing(crop(before, *box), crop(after, *box)) for box in (tabs, cards))
                result["stored_ui"] = {k: v for k, v in json.load(open(os.path.join(core, "standin.json")))
                                       .get("local_ui", {}).items() if k.startswith("peer-")}
            finally:
                stop(p2)
            write_ok = True
            result["done"] = write_ok
    finally:
        stop(srv)


def main(host, out):
    check = Checks()
    runs = {}
    for look, r in runs_in_each_look(__file__, host, out, check, light_timeout=600):
        runs[look] = r
        check("card-menu" in r.get("shots", {}), "%s: every tab and view shot" % look)
        check(r.get("suggestion_pixels", 0) > 3000, "%s: the remote-ID field lists the accessible devices (%s)"
              % (look, r.get("suggestion_pixels")))
    r = runs["light"]
    first = r.get("first_query", [[]])
    check(first and len(first[0]) == 12, "after the load query_onlines asks for every shown peer (%s)" % first)
    later = [len(q[0]) for q in r.get("queries", [])[1:]]
    check(later and min(later) < 12, "later queries ask only for the visible cards (%s)" % later)
    check(any("234567891" in a[0] for a in r.get("store_fav", [])), "main_store_fav after Add to Favorites (%s)"
          % r.get("store_fav"))
    check(bool(r.get("order_calls")), "peer-tab-order stored after the drag (%s)" % r.get("order_calls"))
    check(r.get("remote_window"), "a double click opened a remote window")
    check(r.get("group_filtered", 0) > 1000, "selecting a user narrows the devices (%s)" % r.get("group_filtered"))
    check(r.get("restart_diff", 1 << 30) == 0, "after a restart the tabs look the same (%s pixels differ)"
          % r.get("restart_diff"))
    stored = r.get("stored_ui", {})
    check(stored.get("peer-card-ui-type") == "2" and "peer-tab-order" in stored, "stored: %s" % stored)
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
