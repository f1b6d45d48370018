#!/usr/bin/env python3
"""kestrune-host under Xvfb: the Security settings' two-factor switch, reached from the gear of
the main window's tab bar through Settings → Security. Its dialog shows the core's provisioning link as a QR
code that zbarimg reads back; a wrong code is refused with "wrong-2fa-code" and the dialog
stays; the code an authenticator computes from the link's secret turns two-factor login on
(the core's option "2fa" is set) and the switch shows it. Light, dark and the pseudo-locale."""
import base64
import hashlib
import hmac
import json
import os
import struct
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import (Checks, calls, checkboxes, click, entry, find, geometry, grab, patch_centre,  # noqa: E402
                         recorded, run_inner, scroll_to, wait_for, xdo)

SECRET = "JBSWY3DPEHPK3PXP"


def totp(secret, at=None):
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    digest = hmac.new(key, struct.pack(">Q", int((at or time.time()) // 30)), hashlib.sha1).digest()
    o = digest[-1] & 15
    return "%06d" % ((struct.unpack(">I", digest[o:o + 4])[0] & 0x7FFFFFFF) % 1000000)


def qr_link(png):
    out = subprocess.run(["zbarimg", "--quiet", "--raw", png], stdout=subprocess.PIPE, text=True).stdout.strip()
    return out or None


def inner(host, out, theme):
    core = os.path.join(out, "core")
    os.makedirs(core)
    if theme == "xx":
        with open(os.path.join(core, "standin.json"), "w") as f:
            json.dump({"local": {"lang": "xx"}}, f)
    env = dict(os.environ)
    wmap = os.path.join(out, "widgets.json")
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_STANDIN_2FA_SECRET": SECRET, "KR_WIDGET_MAP": wmap,
                "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light",
                "KR_LINK_SOCKET": "kr-e2e-2fa-%d-%s" % (os.getpid(), theme),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    log = os.path.join(out, "log.txt")
    result = {"theme": theme}
    with open(log, "w") as f:
        p = subprocess.Popen([host], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = sorted(wait_for("the main window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".+").split()))[0]
        g = geometry(win)
        page = os.path.join(out, "page.png")
        click(wmap, "the gear", name="tabSettingsButton")
        click(wmap, "the Security tab", name="tab:safety")
        row = scroll_to(wmap, "tfaRow", wait_for("the Security page", lambda: find(wmap, "settingsPage:safety")))
        # Where the row is once the page has taken the last turn of the wheel.
        time.sleep(0.6)
        row = find(wmap, "tfaRow") or row

        def in_row(b):
            return row["x"] - g["X"] <= b[0] <= row["x"] - g["X"] + row["w"] and \
                row["y"] - g["Y"] <= b[1] <= row["y"] - g["Y"] + row["h"]
        # Its check box is drawn empty until two-factor login is on.
        boxes = wait_for("the two-factor switch", lambda: [b for b in checkboxes(grab(page, g)) if in_row(b)])
        result["boxes"] = boxes
        xdo("mousemove", g["X"] + boxes[0][0], g["Y"] + boxes[0][1], "click", "1")
        shot = os.path.join(out, "dialog.png")
        link = wait_for("the QR code", lambda: grab(shot, g) and qr_link(shot))
        result["link"] = link
        result["generated"] = "main_generate2fa" in [c for c, _ in calls(log)]
        secret = urllib.parse.parse_qs(urllib.parse.urlparse(link).query).get("secret", [""])[0]
        result["secret"] = secret
        # A wrong code: refused, the dialog stays.
        right = totp(secret)
        wrong = "%06d" % ((int(right) + 500000) % 1000000)
        xdo("type", "--delay", "30", wrong)
        xdo("key", "Return")
        wait_for("the wrong code's check", lambda: [a for c, a in calls(log) if c == "main_verify2fa" and a == [wrong]])
        refused = os.path.join(out, "refused.png")
        # Its line is drawn in the error red under the field.
        result["refusal_shown"] = bool(wait_for("the refusal", lambda: patch_centre(
            grab(refused, g), lambda r, gg, b: abs(r - 0xF4) < 12 and abs(gg - 0x43) < 16 and abs(b - 0x36) < 16, 30)))
        result["qr_after_refusal"] = qr_link(refused) == link
        # The right one, typed over the wrong one.
        xdo("key", "ctrl+a")
        code = totp(secret)
        xdo("type", "--delay", "30", code)
        xdo("key", "Return")
        wait_for("the right code's check", lambda: [a for c, a in calls(log) if c == "main_verify2fa" and a == [code]])
        result["dialog_gone"] = bool(wait_for("the dialog to close", lambda: (lambda s: None if qr_link(s) else True)(
            grab(os.path.join(out, "after.png"), g) and os.path.join(out, "after.png"))))
        # The switch read the core again.
        reads = wait_for("the switch's read", lambda: (lambda n: n if n >= 2 else None)(
            len([1 for c, _ in calls(log) if c == "main_has_valid_2fa_sync"])))
        result["switch_reads"] = reads
        # The switch is ticked now: no empty box where it was.
        result["switch_on"] = bool(wait_for("the ticked switch", lambda: not any(
            abs(b[0] - boxes[0][0]) < 4 and abs(b[1] - boxes[0][1]) < 4
            for b in checkboxes(grab(os.path.join(out, "on.png"), g)))))
        with open(os.path.join(core, "standin.json")) as f:
            result["stored_2fa"] = json.load(f).get("options", {}).get("2fa", "")


def main(host, out):
    check = Checks()
    for theme in ("light", "dark", "xx"):
        r = run_inner(__file__, host, os.path.join(out, theme), theme)
        print(json.dumps(r))
        check("error" not in r, theme + ": ran to the end (%s)" % r.get("error", ""))
        if "error" in r:
            continue
        check(r.get("generated"), theme + ": the switch asked the core for a link")
        check(r.get("link", "").startswith("otpauth://totp/") and r.get("secret") == SECRET,
              theme + ": the QR code on screen is the core's link (%s)" % r.get("link"))
        check(r.get("refusal_shown") and r.get("qr_after_refusal"), theme + ": a wrong code is refused in the open dialog")
        check(r.get("dialog_gone"), theme + ": the right code closes the dialog")
        check(r.get("stored_2fa") != "", theme + ": two-factor login is on in the core")
        check(r.get("switch_on"), theme + ": the switch shows it on")
    return check.result()


if __name__ == "__main__":
    entry(lambda host, out, theme: inner(host, out, theme), main)
