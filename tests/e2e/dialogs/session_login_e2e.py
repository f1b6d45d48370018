#!/usr/bin/env python3
"""A session's two-factor login as a user meets it, under Xvfb in the light and dark themes:
`kestrune-host --connect 666666666` (the stand-in's peer that asks for the code "123456"). The
code typed with a blank ("111 111") keeps its digits; a wrong code goes to the core and the
dialog comes back with the peer's reason ("Wrong 2FA Code") under the field; typing takes the
reason away, and the right code lets the pictures come. The screens are kept in out/<look>."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, call_names, entry, recorded, run_inner, wait_for, xdo  # noqa: E402
from widget_map import click_at, find, start_host  # noqa: E402

PEER = "666666666"


def inner(host, out, look):
    p, log, wmap = start_host(host, out, look, "login", ["--connect", PEER], {"KR_STANDIN_FPS": "10"})
    result = {"look": look}

    def shot(name):
        subprocess.run(["import", "-window", "root", os.path.join(out, name + ".png")], check=True)

    def code_field():
        return find(wmap, name="krCodeEdit")

    with recorded(out, result, p):
        field = wait_for("the two-factor dialog", code_field)
        # No window manager: a click gives the window and the field the keyboard.
        click_at(field)
        xdo("type", "--delay", "60", "111 111")
        result["typed"] = wait_for("the digits", lambda: (code_field() or {}).get("text") == "111111" and "111111")
        xdo("key", "Return")
        wait_for("the wrong code sent", lambda: [a for c, a in calls(log) if c == "session_send2fa" and "111111" in a])
        reason = wait_for("the reason under the field", lambda: find(wmap, name="krFieldError", text="Wrong 2FA Code"))
        result["reason"] = reason["text"]
        shot("wrong-code")
        field = wait_for("the field asked again", code_field)
        click_at(field)
        xdo("type", "--delay", "60", "1")
        wait_for("the reason gone", lambda: not find(wmap, name="krFieldError"))
        result["reason_cleared"] = True
        xdo("key", "BackSpace")
        xdo("type", "--delay", "60", "123456")
        xdo("key", "Return")
        wait_for("the right code sent", lambda: [a for c, a in calls(log) if c == "session_send2fa" and "123456" in a])
        wait_for("pictures", lambda: call_names(log).count("session_next_rgba") >= 3)
        result["frames"] = call_names(log).count("session_next_rgba")
        time.sleep(0.5)
        shot("session")


def main(host, out):
    check = Checks()
    for look in ("light", "dark"):
        r = run_inner(__file__, host, os.path.join(out, look), look)
        print(json.dumps(r))
        check("error" not in r, "%s: ran to the end (%s)" % (look, r.get("error", "")))
        check(r.get("typed") == "111111", "%s: \"111 111\" typed gives its six digits" % look)
        check(r.get("reason") == "Wrong 2FA Code", "%s: a wrong code asks again with the peer's reason" % look)
        check(r.get("reason_cleared"), "%s: typing takes the reason away" % look)
        check(r.get("frames", 0) >= 3, "%s: the right code lets the pictures come" % look)
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
