#!/usr/bin/env python3
"""kestrune-host under Xvfb: every Security and Network settings dialog opened as a user opens
it, from the gear of the main window's tab bar through Settings (an installed system, so each
page is unlocked first: Security with administrator rights, Network, once a PIN is set, with
that PIN: a wrong one keeps the lock, the right one lifts it), driven with xdotool. Each dialog
refuses a bad entry with nothing reaching the core (a new ID "9abc", the whitelist entry
"10.0.0.1/33", a PIN and a confirmation that differ, the password "abc", a server "bad_host"),
then stores a good one (the core's journal shows the call); the Telegram bot refuses a bad
token; the trusted devices list shows the seeded devices. Light, dark and the pseudo-locale
"xx", where every dialog text reads "[[…]]" but the untranslated "Key" and "PIN". The pictures
are kept as out/<theme>/<dialog>*.png."""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import (Checks, Journal, calls, click, click_at, dialog_crop, entry, filled_button, find, geometry, grab,  # noqa: E402
                         ocr_lines, ocr_text, plain_words_in_lines, recorded, run_inner, scroll_to, wait_for, widgets,
                         xdo)

DEVICES = [{"hwid": [1, 1], "time": -864000000, "id": "111", "name": "bob-a", "platform": "Windows"},
           {"hwid": [2, 2], "time": 0, "id": "222", "name": "bob-b", "platform": "Linux"}]
# Texts the dialogs show as they are, in every language, and the devices' own data.
UNTRANSLATED = {"Key", "PIN"} | {w for d in DEVICES for w in (d["name"].split("-")[0], d["platform"])}


class Run:
    def __init__(self, out, log, win, wmap):
        self.out, self.log, self.win, self.g, self.wmap = out, log, win, geometry(win), wmap

    def grab(self, path):
        """The window as it is now, kept as `path`, as rows: on a loaded machine its restored
        frame can land after the first look, and the buttons read before it then lie elsewhere."""
        g = geometry(self.win)
        if len(g) == 4 and g != self.g:
            self.g = g
        return grab(path, self.g)

    def shot(self, name):
        path = os.path.join(self.out, name + ".png")
        self.grab(path)
        return path

    def settled(self, name):
        """The window once two grabs in a row are alike (the dialog's fade is over): its
        picture and rows."""
        path = os.path.join(self.out, name + ".png")
        prev = [None]

        def same():
            rows = self.grab(path)
            ok = rows == prev[0]
            prev[0] = rows
            return ok
        wait_for(name + " to settle", same, step=0.3)
        self.rows = prev[0]
        return path

    def click_ok(self, name):
        at = wait_for(name + "'s OK", lambda: filled_button(self.grab(os.path.join(self.out, name + ".png"))), step=0.3)
        xdo("mousemove", self.g["X"] + at[0], self.g["Y"] + at[1], "click", "1")

    def count(self, call):
        return len([1 for c, _ in calls(self.log) if c == call])

    def args(self, call):
        return [a for c, a in calls(self.log) if c == call]

    def type(self, text):
        xdo("type", "--delay", "40", text)

    def key(self, *keys):
        for k in keys:
            xdo("key", k)

    def dialog_shown(self):
        return find(self.wmap, "krDialog")

    def dialog_gone(self, what):
        wait_for(what, lambda: not self.dialog_shown())

    def says(self, text):
        """A shown label or field reads the text (translated or not)."""
        return any(text in w["text"] for w in widgets(self.wmap))


def untranslated(plain, light_text):
    """Of the words read outside "[[…]]" in the pseudo-locale, those the light run read too: OCR
    reads the brackets of a coloured chip into its word now and then ("Udigitll"), which the
    English picture never shows."""
    english = set(re.findall(r"[A-Za-z]{3,}", light_text))
    return [w for w in plain if w in english and w not in UNTRANSLATED]


def read_dialog(result, theme, name, shot, rows):
    crop = dialog_crop(shot, rows)
    if theme == "light":
        result["text"][name] = ocr_text(crop)
    elif theme == "xx":
        result["plain"][name] = plain_words_in_lines(ocr_lines(crop))


def inner(host, out, theme):
    core = os.path.join(out, "core")
    os.makedirs(core)
    # Two-factor login is on, so the bot and the trusted devices have their rows.
    state = {"options": {"2fa": "seeded", "enable-trusted-devices": "Y"}}
    if theme == "xx":
        state["local"] = {"lang": "xx"}
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump(state, f)
    wmap = os.path.join(out, "widgets.json")
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_STANDIN_TRUSTED_DEVICES": json.dumps(DEVICES), "KR_STANDIN_INSTALLED": "1",
                "KR_WIDGET_MAP": wmap,
                "KR_SYSTEM_APPEARANCE": "dark" if theme == "dark" else "light",
                "KR_LINK_SOCKET": "kr-e2e-settings-%d-%s" % (os.getpid(), theme),
                "KR_STANDIN_CONTROL": os.path.join(out, "ctl.sock"),
                "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    log = os.path.join(out, "log.txt")
    result = {"theme": theme, "text": {}, "plain": {}}
    with open(log, "w") as f:
        p = subprocess.Popen([host], env=env, stdout=f, stderr=subprocess.STDOUT)
    with recorded(out, result, p):
        win = sorted(wait_for("the main window", lambda: xdo("search", "--onlyvisible", "--pid", p.pid, "--name", ".+").split()))[0]
        r = Run(out, log, win, wmap)
        # Gear, then Security; the installed system's page opens locked.
        click(wmap, "the gear", name="tabSettingsButton")
        click(wmap, "the Security tab", name="tab:safety")
        click(wmap, "the Security lock", name="button:Unlock Security Settings")
        wait_for("the unlocked Security page", lambda: not find(wmap, "button:Unlock Security Settings"))
        r.settled("security-page")

        def opened(name, widget, ready=None, page="settingsPage:safety"):
            # A button the page draws disabled until the core is ready takes another click.
            def clicked_open():
                click_at(scroll_to(wmap, widget, wait_for("the settings page", lambda: find(wmap, page))))
                until = time.time() + 5
                while time.time() < until and not r.dialog_shown():
                    time.sleep(0.2)
                return r.dialog_shown()
            wait_for(name + "'s dialog", clicked_open)
            if ready:
                wait_for(name + "'s read of the core", ready)
            shot = r.settled(name)
            read_dialog(result, theme, name, shot, r.rows)
            return shot

        # Change ID: a refused ID stays in the dialog, a good one reaches the core.
        opened("change-id", "button:Change ID")
        r.type("9abc")
        r.key("Return")
        refused = r.settled("change-id-refused")
        result["id_refused_kept_out"] = r.count("main_change_id") == 0
        if theme == "light":
            # The refusal's line makes the dialog taller, not its rules cut behind a scroll bar.
            result["id_rules_shown"] = "allowed characters" in ocr_text(dialog_crop(refused, r.rows))
        r.key("ctrl+a")
        r.type("kestrune7")
        r.key("Return")
        result["id_changed"] = wait_for("the new ID", lambda: r.args("main_change_id")) == [["kestrune7"]]
        r.key("Escape")
        r.dialog_gone("the ID dialog to close")

        # IP whitelist. Its field takes several lines: Enter is a new line there. After a
        # refusal the dialog is opened again (the OK button holds the focus).
        opened("whitelist", "whitelistRow")
        before = len(r.args("main_set_option"))
        r.type("10.0.0.1/33")
        r.click_ok("whitelist-ok")
        r.settled("whitelist-refused")
        result["whitelist_refused_kept_out"] = not [a for a in r.args("main_set_option")[before:] if a[0] == "whitelist"]
        r.key("Escape")
        r.dialog_gone("the refused whitelist to close")
        opened("whitelist-again", "whitelistRow")
        r.type("10.0.0.0/8")
        r.click_ok("whitelist-ok2")
        result["whitelist_set"] = wait_for("the whitelist", lambda: [a for a in r.args("main_set_option")
                                                                      if a[0] == "whitelist"]) == [["whitelist", "10.0.0.0/8"]]
        r.dialog_gone("the whitelist to close")

        # Unlock PIN: a confirmation that differs is refused (after Tab, Enter stays in the
        # field: OK is clicked).
        opened("pin", "unlockPinRow")
        r.type("4821")
        r.key("Tab")
        r.type("4822")
        r.click_ok("pin-ok")
        r.settled("pin-refused")
        result["pin_refused_kept_out"] = r.count("main_set_unlock_pin") == 0
        r.key("Escape")
        r.dialog_gone("the refused PIN to close")
        opened("pin-again", "unlockPinRow")
        r.type("4821")
        r.key("Tab")
        r.type("4821")
        r.click_ok("pin-ok2")
        result["pin_set"] = wait_for("the PIN", lambda: r.args("main_set_unlock_pin")) == [["4821"]]
        r.dialog_gone("the PIN to close")

        # Permanent password: its rules refuse "abc".
        opened("password", "button:Set permanent password", lambda: r.count("main_get_permanent_password") >= 1)
        r.type("abc")
        r.key("Tab")
        r.type("abc")
        r.click_ok("password-ok")
        r.settled("password-refused")
        result["password_refused_kept_out"] = r.count("main_set_permanent_password") == 0
        r.key("Escape")
        r.dialog_gone("the refused password to close")
        opened("password-again", "button:Set permanent password", lambda: r.count("main_get_permanent_password") >= 2)
        r.type("Kx9mQ2vLr7")
        r.key("Tab")
        r.type("Kx9mQ2vLr7")
        r.settled("password-strong")
        r.click_ok("password-ok2")
        # The trace shows the password as "***"; the core's journal has what was set.
        journal = Journal(env["KR_STANDIN_CONTROL"])
        result["password_set"] = wait_for("the password",
                                          lambda: journal.args("main_set_permanent_password")) == [["Kx9mQ2vLr7"]]
        result["password_traced"] = r.args("main_set_permanent_password")
        r.dialog_gone("the password to close")

        # The Telegram bot: a bad token is the core's refusal, shown in the dialog.
        opened("bot", "botRow")
        r.type("not-a-token")
        r.click_ok("bot-ok")
        result["bot_checked"] = wait_for("the token's check", lambda: r.args("main_verify_bot")) == [["not-a-token"]]
        r.settled("bot-refused")
        r.key("Escape")
        r.dialog_gone("the bot dialog to close")

        # Trusted devices: the seeded two are listed.
        shot = opened("trusted", "button:Manage trusted devices", lambda: r.count("main_get_trusted_devices") >= 1)
        text = ocr_text(shot)
        result["devices_listed"] = all(n in text for n in ("bob-a", "bob-b"))
        r.key("Escape")
        r.dialog_gone("the trusted devices to close")

        # Network is locked on its own; with a PIN set the PIN unlocks it, not a wrong one.
        click(wmap, "the Network tab", name="tab:network")
        opened("network-lock", "button:Unlock Network Settings", page="settingsPage:network")
        r.type("1111")
        r.key("Return")
        wait_for("the wrong PIN's refusal", lambda: r.says("Wrong PIN"))
        r.settled("network-lock-refused")
        result["wrong_pin_kept_lock"] = bool(find(wmap, "button:Unlock Network Settings")) and bool(r.dialog_shown())
        r.key("ctrl+a")
        r.type("4821")
        r.key("Return")
        r.dialog_gone("the PIN prompt to close")
        result["right_pin_unlocked"] = bool(wait_for("the unlocked Network page",
                                                     lambda: not find(wmap, "button:Unlock Network Settings")))

        # Servers: a bad host is refused by the core's test, a plain one is stored. Only the
        # buttons act here.
        opened("servers", "row:ID/Relay Server", lambda: r.count("main_get_options") >= 1, page="settingsPage:network")
        r.type("bad_host")
        r.click_ok("servers-ok")
        wait_for("the refused server's test", lambda: r.args("main_test_if_valid_server"))
        r.settled("servers-refused")

        def id_server_sets():
            return [a for a in r.args("main_set_option") if a[0] == "custom-rendezvous-server"]
        result["server_refused_kept_out"] = id_server_sets() == []
        field = wait_for("the ID server field", lambda: next((w for w in widgets(wmap) if w["class"] == "QLineEdit"
                                                              and w["text"] == "bad_host"), None))
        xdo("mousemove", field["x"] + field["w"] // 2, field["y"] + field["h"] // 2, "click", "1")
        r.key("ctrl+a")
        r.type("rs.example.net")
        r.click_ok("servers-ok2")
        result["server_stored"] = wait_for("the server's save", id_server_sets) == [["custom-rendezvous-server",
                                                                                   "rs.example.net"]]


def main(host, out):
    check = Checks()
    english = {}
    for theme in ("light", "dark", "xx"):
        r = run_inner(__file__, host, os.path.join(out, theme), theme, timeout=600)
        print(json.dumps(r))
        check("error" not in r, theme + ": ran to the end (%s)" % r.get("error", ""))
        if "error" in r:
            continue
        for k in ("id_refused_kept_out", "id_changed", "whitelist_refused_kept_out", "whitelist_set",
                  "pin_refused_kept_out", "pin_set", "password_refused_kept_out", "password_set", "bot_checked",
                  "devices_listed", "wrong_pin_kept_lock", "right_pin_unlocked", "server_refused_kept_out",
                  "server_stored"):
            check(r.get(k), theme + ": " + k.replace("_", " "))
        check(r.get("password_traced") == [["***"]], theme + ": the trace shows the password as *** (%s)"
              % r.get("password_traced"))
        if theme == "light":
            english = r.get("text", {})
            check(r.get("id_rules_shown"), "light: the refused ID's dialog shows every rule")
        if theme == "xx":
            for name, plain in r.get("plain", {}).items():
                words = untranslated(plain, english.get(name, ""))
                check(words == [], "xx: every text of %s is translated (plain: %s)" % (name, words))
    return check.result()


if __name__ == "__main__":
    entry(lambda host, out, theme: inner(host, out, theme), main)
