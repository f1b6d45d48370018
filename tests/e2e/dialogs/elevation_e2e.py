#!/usr/bin/env python3
"""kestrune-host --connect under Xvfb: the session's elevation dialogs as the peer's messages
open them (sent through the stand-in's control socket). "on-uac" shows the block note; Enter
there asks for elevation, and Enter in that dialog elevates directly (the core's
session_elevate_direct) and leaves the wait note, which only its button closes. An
"elevation-error" offers Retry, and Escape closes it without a call. Light, dark and the
pseudo-locale "xx" (every text "[[…]]"); the pictures are kept as out/<theme>/<dialog>.png."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import (Checks, calls, control, dialog_crop, entry, filled_button, find, find_word,  # noqa: E402
                         geometry, grab, ocr_lines, plain_words_in_lines, recorded, run_inner, wait_for, xdo)


def inner(host, out, theme):
    log = os.path.join(out, "log.txt")
    sock = os.path.join(out, "control.sock")
    wmap = os.path.join(out, "widgets.json")
    core = os.path.join(out, "core")
    os.makedirs(core)
    if theme == "xx":
        with open(os.path.join(core, "standin.json"), "w") as f:
            json.dump({"local": {"lang": "xx"}}, f)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_STANDIN_CONTROL": sock, "KR_WIDGET_MAP": wmap, "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light",
                "KR_LINK_SOCKET": "kr-e2e-elevation-%d-%s" % (os.getpid(), theme),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    result = {"theme": theme, "plain": {}}
    with open(log, "w") as f:
        p = subprocess.Popen([host, "--connect", "123456789"], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid,
                                                       "--name", "Remote Desktop").split())[0]
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))

        def mine(name):
            return [a for c, a in calls(log) if c == name and a and a[0] == sid]

        wait_for("frames", lambda: len(mine("session_next_rgba")) >= 5)
        g = geometry(win)
        xdo("windowfocus", win)

        # A look at the screen reads it four ways, which a loaded machine makes take a while:
        # the App's own widget map says first that a dialog's text is up (or gone), and the
        # screen is read after that.
        def shot(name, word):
            """The dialog once `word` reads on screen, kept as <name>.png."""
            path = os.path.join(out, name + ".png")
            rows = [None]
            wait_for("a text with %s shown (%s)" % (word, name), lambda: find(wmap, contains=word))
            wait_for(name, lambda: rows.__setitem__(0, grab(path, g)) or find_word(path, word), step=0.3)
            if theme == "xx":
                # The dialog alone: the peer's picture has digits that OCR reads as letters.
                result["plain"][name] = plain_words_in_lines(ocr_lines(dialog_crop(path, rows[0])))
            return path

        def gone(name, word):
            path = os.path.join(out, name + ".png")
            wait_for("no text with %s shown (%s)" % (word, name), lambda: not find(wmap, contains=word))
            wait_for(name, lambda: grab(path, g) and not find_word(path, word), step=0.3)

        def msgbox(kind, title, text):
            result.setdefault("emits", []).append(control(sock, "emit-session %s %s" % (sid, json.dumps(
                {"name": "msgbox", "type": kind, "title": title, "text": text, "link": "", "hasRetry": ""}))))

        msgbox("on-uac", "Prompt", "Please wait for confirmation of UAC...")
        shot("on-block", "Wait")
        xdo("key", "Return")
        shot("request-elevation", "Transmit")
        xdo("key", "Return")
        result["elevated"] = bool(wait_for("the direct elevation", lambda: mine("session_elevate_direct")))
        shot("wait-uac", "accept")
        # Enter and Escape leave the wait note open; its button closes it.
        xdo("key", "Escape")
        xdo("key", "Return")
        result["wait_kept"] = bool(shot("wait-kept", "accept"))
        at = wait_for("the wait note's button", lambda: filled_button(grab(os.path.join(out, "wait-kept.png"), g)))
        xdo("mousemove", g["X"] + at[0], g["Y"] + at[1], "click", "1")
        gone("wait-closed", "accept")

        msgbox("elevation-error", "Elevation Error", "Failed to elevate")
        shot("elevation-error", "Failed")
        elevations = len(mine("session_elevate_direct"))
        xdo("key", "Escape")
        gone("error-closed", "Failed")
        result["cancel_quiet"] = len(mine("session_elevate_direct")) == elevations


def main(host, out):
    check = Checks()
    for theme in ("light", "dark", "xx"):
        r = run_inner(__file__, host, os.path.join(out, theme), theme, timeout=600)
        print(json.dumps(r))
        check("error" not in r, theme + ": ran to the end (%s)" % r.get("error", ""))
        if "error" in r:
            continue
        check(r.get("elevated"), theme + ": Enter twice elevates directly")
        check(r.get("wait_kept"), theme + ": Enter and Escape leave the wait note")
        check(r.get("cancel_quiet"), theme + ": Escape closes the error without elevating")
        if theme == "xx":
            for name, words in r.get("plain", {}).items():
                check(words == [], "xx: every text of %s is translated (plain: %s)" % (name, words))
    return check.result()


if __name__ == "__main__":
    entry(lambda host, out, theme: inner(host, out, theme), main)
