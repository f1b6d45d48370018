#!/usr/bin/env python3
"""Later starts of kestrune-host under Xvfb: where their arguments go.

- "--install" anywhere in a later start's arguments opens the installer in that start's own
  window; the running main window gets no link.
- The connection manager, when it takes the links, hands a later start's link to the core,
  which gives it to the main window's process: the session window opens there. With no main
  window running, the core starts one with the link.
- The windows carry their titles; a click on the remote picture logs no debug line and a
  normal connect logs no display error."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import DEADLINE, Checks, call_names, calls, entry, recorded, run_inner, stop, wait_for, xdo  # noqa: E402


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def titles():
    out = []
    for w in xdo("search", "--onlyvisible", "--name", ".").split():
        out.append(xdo("getwindowname", w).strip())
    return out


def inner(host, out):
    base = dict(os.environ)
    base.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_FPS": "20",
                 "XDG_RUNTIME_DIR": os.path.join(out, "run"), "QT_MESSAGE_PATTERN": "%{message}"})
    os.makedirs(base["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT", "KR_STANDIN_DIR", "KR_STANDIN_INPUT_SOURCE"):
        base.pop(k, None)
    tag = "kr-e2e-links-%d" % os.getpid()

    def env(links, urls):
        e = dict(base)
        e["KR_LINK_SOCKET"] = "%s-%s" % (tag, links)
        e["KR_STANDIN_URL_SOCKET"] = os.path.join(out, urls)
        return e

    def start(name, args, e):
        f = open(os.path.join(out, name + ".txt"), "w")
        return subprocess.Popen([host] + args, env=e, stdout=f, stderr=subprocess.STDOUT)

    def later(name, args, e):
        with open(os.path.join(out, name + ".txt"), "w") as f:
            return subprocess.run([host] + args, env=e, stdout=f, stderr=subprocess.STDOUT, timeout=DEADLINE).returncode

    result = {}
    main = start("main", [], env("a", "urls-a"))
    procs = [main]
    with recorded(out, result, main):
        log = lambda name: read(os.path.join(out, name + ".txt"))  # noqa: E731
        wait_for("the main window", lambda: "handled by uni links: false" in log("main"))
        result["main_title"] = wait_for("the main window's title", lambda: "Kestrune" in titles() and titles())

        # The installer, asked for behind a link option: its own window, no link handed over.
        installer = start("installer", ["--connect", "111222333", "--install"], env("a", "urls-a"))
        procs.append(installer)
        wait_for("the installer's start", lambda: "initializing FFI main" in log("installer"))
        wait_for("two windows named Kestrune", lambda: titles().count("Kestrune") >= 2)
        result["installer_alive"] = installer.poll() is None
        result["installer_said"] = [l for l in log("installer").splitlines() if l.startswith("launch args:")]
        result["main_links"] = [l for l in log("main").splitlines() if l.startswith("uni link")]
        stop(installer)

        # A connection manager that takes the links (the main window listens on others).
        cm = start("cm", ["--cm"], env("cm", "urls-a"))
        procs.append(cm)
        wait_for("the connection manager", lambda: "cmWindowReady" in log("cm") or "--cm started" in log("cm"))
        wait_for("the connection manager's window", lambda: titles().count("Kestrune") >= 2)
        result["handed"] = later("second", ["--connect", "123456789"], env("cm", "urls-a"))
        wait_for("the session window in the main window's process",
                 lambda: any(t.startswith("123456789 - Remote Desktop") for t in titles()))
        result["cm_links"] = [l for l in log("cm").splitlines() if l.startswith("uni link")]
        result["cm_sent"] = [a for c, a in calls(os.path.join(out, "cm.txt")) if c == "send_url_scheme"]
        # A click on the picture, as a user makes it.
        win = wait_for("the remote window", lambda: xdo("search", "--onlyvisible", "--pid", main.pid,
                                                        "--name", "123456789 - Remote Desktop").split())[0]
        wait_for("frames", lambda: call_names(os.path.join(out, "main.txt")).count("session_next_rgba") >= 5)
        geo = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
        xdo("mousemove", int(geo["X"]) + 400, int(geo["Y"]) + 300)
        for _ in range(3):
            xdo("click", 1)
        wait_for("three clicks", lambda: sum('"up"' in a[1] for c, a in calls(os.path.join(out, "main.txt"))
                                             if c == "session_send_mouse" and len(a) > 1) >= 3)
        result["main_log"] = [l for l in log("main").splitlines() if not l.startswith("[core]")]
        stop(cm)

        # No main window's process takes the link: the core starts one with it.
        lone = start("lone", ["--cm"], env("lone", "urls-none"))
        procs.append(lone)
        wait_for("the lone connection manager", lambda: "--cm started" in log("lone"))
        wait_for("its window", lambda: "_globalFFI init end" in log("lone"))
        result["handed_lone"] = later("third", ["--file-transfer", "444555666"], env("lone", "urls-none"))
        wait_for("a main window started with the link",
                 lambda: any(t.startswith("444555666 - File Transfer") for t in titles()))
        result["lone_log"] = [l for l in log("lone").splitlines() if "link" in l]
        for p in procs[1:]:
            stop(p)


def main(host, out):
    check = Checks()
    r = run_inner(__file__, host, out)
    check("error" not in r, "the run completed (%s)" % r.get("error", ""))
    check("Kestrune" in r.get("main_title", []), "the main window is titled: %s" % r.get("main_title"))
    check(r.get("installer_alive", False), "'--install' behind a link option opened the installer's own window")
    check(r.get("installer_said") == ["launch args: [--connect, 111222333, --install]"],
          "the installer started with its arguments: %s" % r.get("installer_said"))
    check(r.get("main_links") == [], "the main window got no link: %s" % r.get("main_links"))
    check(r.get("handed") == 0, "the later start handed its arguments over and ended")
    check(r.get("cm_links") == ["uni link: [--connect, 123456789]"], "the connection manager took the link: %s"
          % r.get("cm_links"))
    check(r.get("cm_sent") == [["kestrune://connect/123456789"]], "and gave it to the core: %s" % r.get("cm_sent"))
    lines = r.get("main_log", [])
    check(not [l for l in lines if "addAllowedPointer" in l], "no debug line for the clicks")
    check(not [l for l in lines if "is not in the peer's list" in l],
          "no display error on a normal connect: %s" % [l for l in lines if "is not in the peer's list" in l])
    check(r.get("handed_lone") == 0, "a later start handed its arguments to the lone connection manager")
    check(any("started one with it" in l for l in r.get("lone_log", [])),
          "with no main window the core started one with the link: %s" % r.get("lone_log"))
    return check.result()


if __name__ == "__main__":
    entry(inner, main)
