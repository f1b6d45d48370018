#!/usr/bin/env python3
"""The settings window as a user meets it: the real service, the stand-in core storing its
options and proxy there, and kestrune-host under Xvfb driven with xdotool.

Settings opens from the home page and every tab is visited; "Adaptive bitrate" is switched
off (the service then holds "enable-abr" "N"); a socks proxy is set in the proxy dialog (the
service holds it); the installed plugin is enabled and its option ticked (the core gets the
message as compact UTF-8 JSON); a remote window's display menu shows the plugin's checkbox.
Screenshots of every tab and of the proxy dialog in light, dark and the pseudo-locale "xx"
are kept in out/ (the places of the widgets come from the host's widget map)."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import (DEADLINE, Checks, calls, click, click_at, control, find, log_lines, run_inner, scroll_to,  # noqa: E402
                         start_service, stop, wait_for, widgets, write_result, xdo)

TABS = ["general", "safety", "network", "display", "plugin", "account", "about"]
PLUGIN = "kr.pruefer"


def shot(out, name):
    p = os.path.join(out, name + ".png")
    subprocess.run(["import", "-window", "root", p], check=True)
    return p


def raise_window(p, title):
    """Brings the host's window of that title above the others (there is no window manager)."""
    win = wait_for("the window " + title, lambda: xdo("search", "--onlyvisible", "--pid", p.pid, "--name", title).split())[0]
    xdo("windowraise", win)
    xdo("windowfocus", "--sync", win)
    time.sleep(0.5)


def guard_keys(out, wmap, log, ctl, prefix, result):
    """View-only access and a controlling session: the page is covered, and Tab and Space
    pressed on it store nothing."""
    click(wmap, "the General tab", name="tab:general")
    wait_for("the General page", lambda: find(wmap, "settingsPage:general"))
    control(ctl, "connect-status 1 1")
    masked = bool(wait_for("the cover", lambda: find(wmap, "settingsBlockMask")))
    time.sleep(0.5)
    before = len(calls(log))
    for _ in range(25):
        xdo("key", "Tab")
        xdo("key", "space")
    time.sleep(1.0)
    result["shots"].append(shot(out, "%s-settings-covered" % prefix))
    stores = [(n, a) for n, a in calls(log)[before:] if n in ("main_set_option", "main_set_local_option")]
    control(ctl, "connect-status auto 0")
    return {"masked": masked, "stores": stores}


def ipc(ipc_client, app, msg):
    return subprocess.run([ipc_client, "--app", app, msg], stdout=subprocess.PIPE, text=True).stdout


def start_host(host, out, tag, app, local, extra=None, options=None):
    core = os.path.join(out, "core-" + tag)
    os.makedirs(core, exist_ok=True)
    state = {"local": local, "local_ui": {"remoteMenubarState": json.dumps({"pin": True})}}
    if options:
        state["options"] = options
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump(state, f)
    log = os.path.join(out, "log-%s.txt" % tag)
    wmap = os.path.join(out, "widgets-%s.json" % tag)
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": os.path.join(out, "home"),
                "KR_STANDIN_DIR": core, "KR_STANDIN_APP_NAME": app, "KR_WIDGET_MAP": wmap,
                "KR_LINK_SOCKET": "kr-e2e-settings-%d-%s" % (os.getpid(), tag),
                "XDG_RUNTIME_DIR": os.path.join(out, "run-" + tag)})
    env.update(extra or {})
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_STANDIN_SCENARIO_DIR"):
        env.pop(k, None)
    with open(log, "w") as f:
        p = subprocess.Popen([host], env=env, stdout=f, stderr=subprocess.STDOUT)
    return p, log, wmap, env


def open_settings(wmap):
    click(wmap, "the Settings button", name="tabSettingsButton")
    wait_for("the settings page", lambda: find(wmap, "tab:general"))


def visit_tabs(out, wmap, prefix, result):
    for tab in TABS:
        click(wmap, "the %s tab" % tab, name="tab:" + tab)
        wait_for("the %s page" % tab, lambda: find(wmap, "settingsPage:" + tab))
        time.sleep(0.6)
        result.setdefault("shots", []).append(shot(out, "%s-%s" % (prefix, tab)))


def proxy_dialog_shot(out, wmap, prefix, result):
    click(wmap, "the Network tab", name="tab:network")
    click(wmap, "the proxy row", name="row:Socks5/Http(s) Proxy")
    wait_for("the proxy dialog", lambda: find(wmap, "proxyAddress"))
    time.sleep(0.5)
    result["shots"].append(shot(out, "%s-proxy-dialog" % prefix))
    xdo("key", "Escape")


def open_access_list(out, wmap, prefix):
    """Opens the Security tab's access box as a user does: its entries, shown under it."""
    click(wmap, "the Security tab", name="tab:safety")
    box = click(wmap, "the access box", name="accessModeBox")
    # The list opens with the chosen entry over the box, so entries before it lie above the box.
    entries = wait_for("the access list", lambda: [e for e in widgets(wmap) if e["name"] == "menu-entry"
                                                   and box["x"] - 16 <= e["x"] < box["x"] + box["w"]])
    time.sleep(0.4)
    shot(out, "%s-access-list" % prefix)
    return entries


def choose_in_box(out, wmap, prefix, text, options):
    """The entry clicked in the access list, then the service's options once they hold it."""
    entry_ = next((e for e in open_access_list(out, wmap, prefix) if e["text"] == text), None)
    if not entry_:
        raise RuntimeError("no entry " + text)
    click_at(entry_)
    return wait_for("access-mode stored", lambda: '"access-mode":"full"' in options() and options())


def inner(host, out, service, ipc_client):
    app = "KrSettingsE2E%d" % os.getpid()
    work = tempfile.mkdtemp(prefix="kr-settings-e2e-")
    result = {"app": app}
    svc = start_service(service, work, app)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    try:
        p, log, wmap, env = start_host(host, out, "light", app, {"theme": "light"}, {"KR_STANDIN_SERVICE": "1"})
        try:
            wait_for("the main window", lambda: find(wmap, "tabSettingsButton"))
            open_settings(wmap)
            visit_tabs(out, wmap, "light", result)

            # Security: the access box opens its list under it; a click on an entry stores it.
            result["access"] = choose_in_box(out, wmap, "light", "Full Access", lambda: ipc(ipc_client, app, '{"t":"Options","c":null}'))

            # General: "Adaptive bitrate" off.
            click(wmap, "the General tab", name="tab:general")
            page = wait_for("the General page", lambda: find(wmap, "settingsPage:general"))
            row = scroll_to(wmap, "option:enable-abr", page)
            click_at(row)
            result["abr"] = wait_for("enable-abr stored", lambda: '"enable-abr":"N"' in ipc(ipc_client, app, '{"t":"Options","c":null}') and
                                     ipc(ipc_client, app, '{"t":"Options","c":null}'))

            # Network: a socks proxy through the dialog.
            click(wmap, "the Network tab", name="tab:network")
            click(wmap, "the proxy row", name="row:Socks5/Http(s) Proxy")
            field = wait_for("the proxy dialog", lambda: find(wmap, "proxyAddress"))
            time.sleep(0.5)
            result["shots"].append(shot(out, "light-proxy-dialog"))
            click_at(field)
            xdo("type", "--delay", "20", "socks5://127.0.0.1:%d" % port)
            xdo("key", "Return")
            result["socks"] = wait_for("the proxy stored", lambda: ("127.0.0.1:%d" % port) in ipc(ipc_client, app, '{"t":"Socks","c":null}') and
                                       ipc(ipc_client, app, '{"t":"Socks","c":null}'))
            result["tested"] = [a for n, a in calls(log) if n == "main_test_if_valid_server"]

            # Plugin: enable the installed one, open its options, tick its checkbox.
            click(wmap, "the Plugin tab", name="tab:plugin")
            wait_for("the plugin card", lambda: find(wmap, "pluginCard:" + PLUGIN))
            click(wmap, "Enable", name="button:Enable")
            click(wmap, "the plugin's options", name="pluginOptions")
            box = wait_for("the plugin's checkbox", lambda: find(wmap, "pluginCheckbox:check-on-start"))
            time.sleep(0.3)
            result["shots"].append(shot(out, "light-plugin-options"))
            click_at(box)
            events = wait_for("the plugin message", lambda: [a for n, a in calls(log) if n == "plugin_event"])
            result["plugin_event"] = events[0]
            # The box follows the plugin's answer.
            result["ticked"] = bool(wait_for("the ticked box", lambda: (find(wmap, "pluginBox:check-on-start") or {}).get("checked")))

            # A remote window: its display menu ends with the plugin's checkbox.
            second = subprocess.run([host, "--connect", "123456789"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=DEADLINE)
            result["handover"] = second.stdout[-300:]
            wait_for("the display button", lambda: find(wmap, "display"))
            wait_for("frames", lambda: [n for n, _ in calls(log)].count("session_next_rgba") >= 3)
            # The row settles once the peer is known: the button's place is read after the frames.
            button = find(wmap, "display")
            # Over the picture first (its left edge, clear of the home window): the pointer
            # reaches the window, then the button.
            page = find(wmap, "remotePage")
            xdo("mousemove", page["x"] + 40, page["y"] + page["h"] // 2)
            wait_for("the pointer over the picture", lambda: any(n == "session_send_mouse" for n, _ in calls(log)))
            click_at(button)
            wait_for("the display menu", lambda: find(wmap, "displayMenu"))
            entry_ = wait_for("the plugin entry", lambda: find(wmap, "menu-entry", text="Prüfer mark") or
                              find(wmap, text="Prüfer mark"))
            result["menu_entry"] = entry_
            result["shots"].append(shot(out, "light-remote-display-menu"))
            xdo("key", "Escape")

            # Disabled in the main window, the plugin leaves the remote window's menu too.
            wait_for("the menu closed", lambda: not find(wmap, "displayMenu"))
            raise_window(p, "^%s$" % app)
            click(wmap, "Disable", name="button:Disable")
            wait_for("the plugin disabled", lambda: any(n == "plugin_enable" and a[1] is False for n, a in calls(log)))
            raise_window(p, "^Remote Desktop")
            button = find(wmap, "display")
            xdo("mousemove", page["x"] + 40, page["y"] + page["h"] // 2)
            time.sleep(0.3)
            click_at(button)
            wait_for("the display menu again", lambda: find(wmap, "displayMenu"))
            time.sleep(0.5)
            result["menu_after_disable"] = find(wmap, "menu-entry", text="Prüfer mark") or find(wmap, text="Prüfer mark")
            result["shots"].append(shot(out, "light-remote-display-menu-disabled"))
            xdo("key", "Escape")
        except RuntimeError as e:
            result["error"] = str(e)
        finally:
            stop(p)
            # Options the core could not reach the service with went to its local store.
            result["service_down"] = [l for l in log_lines(log) if "does not answer" in l]

        # Dark and the pseudo-locale: every tab and the proxy dialog.
        for tag, local in (("dark", {"theme": "dark"}), ("xx", {"theme": "light", "lang": "xx"})):
            r = {"shots": []}
            ctl = os.path.join(out, "control-" + tag)
            p, log, wmap, env = start_host(host, out, tag, app, local, {"KR_STANDIN_CONTROL": ctl},
                                           {"access-mode": "view"})
            try:
                wait_for("the main window", lambda: find(wmap, "tabSettingsButton"))
                open_settings(wmap)
                visit_tabs(out, wmap, tag, r)
                proxy_dialog_shot(out, wmap, tag, r)
                r["lists"] = len(open_access_list(out, wmap, tag))
                xdo("key", "Escape")
                result["guard_" + tag] = guard_keys(out, wmap, log, ctl, tag, r)
            except RuntimeError as e:
                result["error_" + tag] = str(e)
            finally:
                stop(p)
            result.setdefault("shots", []).extend(r.get("shots", []))
            result["lists_" + tag] = r.get("lists", 0)
    finally:
        write_result(out, result)
        listener.close()
        svc.terminate()
        svc.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree("/tmp/" + app, ignore_errors=True)


def main(host, out, service, ipc_client):
    r = run_inner(__file__, host, out, service, ipc_client, timeout=600)
    check = Checks()
    check("error" not in r, "the light run completed (%s)" % r.get("error", ""))
    for tag in ("dark", "xx"):
        check("error_" + tag not in r, "the %s run completed (%s)" % (tag, r.get("error_" + tag, "")))
    check(not r.get("service_down"), "the core reached the service throughout (%s)" % r.get("service_down"))
    check('"enable-abr":"N"' in (r.get("abr") or ""), "the service holds enable-abr N")
    socks = r.get("socks") or ""
    check('"proxy":"socks5://127.0.0.1:' in socks, "the service holds the proxy with its scheme (%s)" % socks.strip())
    tested = r.get("tested") or []
    check(bool(tested) and tested[0][0].startswith("127.0.0.1:") and tested[0][1] is False,
          "the proxy was tested without its scheme (%s)" % tested)
    ev = r.get("plugin_event")
    text = bytes(ev[2]).decode("utf-8") if ev and isinstance(ev[2], list) else ""
    want = json.dumps({"id": PLUGIN, "name": "Prüfer", "location": "host|main|settings|plugin", "key": "check-on-start",
                       "value": "1", "action": ""}, ensure_ascii=False, separators=(",", ":"))
    check(text == want, "the plugin message is compact UTF-8 JSON (%s)" % text)
    check(r.get("ticked", False), "the plugin's box shows the option the plugin answered")
    check('"access-mode":"full"' in (r.get("access") or ""), "a click in the access list stores Full Access")
    for tag in ("dark", "xx"):
        check(r.get("lists_" + tag) == 3, "the %s access list shows its three entries" % tag)
    check(bool(r.get("menu_entry")), "the remote display menu shows the plugin's checkbox")
    check("menu_after_disable" in r and not r.get("menu_after_disable"),
          "disabled in the main window, the plugin leaves the remote display menu (%s)" % r.get("menu_after_disable"))
    for tag in ("dark", "xx"):
        g = r.get("guard_" + tag) or {}
        check(g.get("masked"), "%s: a controlling session covers the settings page" % tag)
        check(g.get("stores") == [], "%s: Tab and Space under the cover store nothing (%s)" % (tag, g.get("stores")))
    shots = r.get("shots", [])
    check(len(shots) >= 3 * (len(TABS) + 1), "screenshots of every tab and the proxy dialog (%d)" % len(shots))
    return check.result()


def isolated():
    """Root runs the whole check in a network of its own that has only loopback."""
    if os.environ.get("KR_E2E_ISOLATED") or os.geteuid() != 0:
        return
    if subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return
    os.environ["KR_E2E_ISOLATED"] = "1"
    cmd = "ip link set lo up && exec \"$0\" \"$@\""
    os.execvp("unshare", ["unshare", "--net", "sh", "-c", cmd, sys.executable] + sys.argv)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:])
    else:
        isolated()
        sys.exit(main(*sys.argv[1:5]))
