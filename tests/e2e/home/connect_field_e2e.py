#!/usr/bin/env python3
"""The main window's remote-ID field as a user meets it, under Xvfb in the light and dark
themes, with the stand-in's twelve recent peers: "bo" offers bob's "build-box"; Down moves to
it and Return connects to it (234567891), not to the typed "bo". A session started from a
peer card (a double click) writes that peer's ID into the field. The screens are kept in
out/<look>."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, entry, pointer_over, recorded, run_inner, wait_for, xdo  # noqa: E402
from widget_map import click_at, find, start_host, widgets  # noqa: E402

BOB = "234567891"


def grouped(peer_id):
    """An ID as the field shows it: in threes from the right ("234 567 891")."""
    return " ".join([peer_id[max(0, i - 3):i] for i in range(len(peer_id), 0, -3)][::-1])


def inner(host, out, look):
    p, log, wmap = start_host(host, out, look, "connect", [], {"KR_STANDIN_SEED_PEERS": "1"})
    result = {"look": look}

    def shot(name):
        subprocess.run(["import", "-window", "root", os.path.join(out, name + ".png")], check=True)

    def sessions():
        return [a[1] for c, a in calls(log) if c == "session_add_sync" and len(a) > 1]

    with recorded(out, result, p):
        field = wait_for("the remote-ID field", lambda: find(wmap, name="remoteIdField"))
        click_at(field)
        time.sleep(0.3)
        xdo("type", "--delay", "80", "bo")
        wait_for("the suggestions", lambda: find(wmap, name="suggestionView"))
        time.sleep(0.5)
        shot("suggestions")
        xdo("key", "Down")
        time.sleep(0.3)
        shot("moved")
        xdo("key", "Return")
        result["sessions"] = wait_for("a session", sessions)

        def field_text(want):
            # The map is written every 300 ms: the text it had before may still stand a moment.
            try:
                return wait_for("the field to read " + want,
                                lambda: (find(wmap, name="remoteIdField") or {}).get("text") == want and want)
            except RuntimeError:
                return (find(wmap, name="remoteIdField") or {}).get("text")
        result["field"] = field_text("234 567 891")

        # A peer card's double click: its ID goes into the field. The main window comes
        # forward again first; a remote window that a loaded machine maps or raises late can
        # cover it again, so the click goes only while the pointer is over the main window,
        # and again if no session came of it.
        windows = lambda: set(xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".+").split())
        remote = lambda: set(xdo("search", "--all", "--onlyvisible", "--pid", p.pid, "--name", "Remote Desktop").split())
        wait_for("the remote window", remote)
        main_win = wait_for("the main window", lambda: sorted(windows() - remote()))[0]
        before = len(sessions())

        # The card of the peer just connected may come first; its double click only brings
        # that session's window forward and opens none. So each try takes the next card.
        tries = [0]

        def card_session():
            xdo("windowraise", main_win)
            time.sleep(0.5)
            cards = [w for w in widgets(wmap) if w["name"] == "peerCard" and w["h"] >= 40]
            if not cards:
                result["card_wait"] = "no card in the widget map"
                return None
            card = cards[tries[0] % len(cards)]
            tries[0] += 1
            xdo("mousemove", card["x"] + 20, card["y"] + card["h"] // 2)
            time.sleep(0.2)
            if not pointer_over(main_win):
                loc = xdo("getmouselocation", "--shell").split()
                result["card_wait"] = "pointer not over the main window %s (%s; windows %s, remote %s)" % (
                    main_win, " ".join(loc), sorted(windows()), sorted(remote()))
                return None
            xdo("click", "--repeat", "2", "--delay", "80", "1")
            try:
                return wait_for("a session from the card", lambda: len(sessions()) > before, deadline=15)
            except RuntimeError:
                result["card_wait"] = "no session after the double click"
                return None
        wait_for("the card's session", card_session, step=0.5)
        result["card_session"] = sessions()[-1]
        card_id = result["card_session"]
        result["field_after_card"] = field_text(grouped(card_id))


def main(host, out):
    check = Checks()
    for look in ("light", "dark"):
        r = run_inner(__file__, host, os.path.join(out, look), look)
        print(json.dumps(r))
        check("error" not in r, "%s: ran to the end (%s)" % (look, r.get("error", "")))
        check(r.get("sessions") == [BOB], "%s: Down and Return connect to the suggestion (%s)" % (look, r.get("sessions")))
        check(r.get("field") == "234 567 891", "%s: the field shows it (%s)" % (look, r.get("field")))
        card = r.get("card_session", "")
        check(bool(card) and r.get("field_after_card") == (grouped(card) if card.isdigit() else card),
              "%s: a card's session writes its ID into the field (%s, %s)" % (look, card, r.get("field_after_card")))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
