#!/usr/bin/env python3
"""Hostile event data through the stand-in's control socket into a running kestrune-host
(offscreen): JSON nested 100,000 levels deep in a session event, inside a peer's text, and
in a global event. Each is logged and dropped, the host stays up, and the next event of the
same kind is handled."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, print_host_log_tail, stop, wait_for  # noqa: E402

HOST = sys.argv[1]
DEEP = "[" * 100000 + "]" * 100000
TOO_DEEP = "parse error: JSON nested deeper than 512 levels"
check = Checks()


def event(**members):
    """Compact JSON of the members, with the deep text put in raw wherever "DEEP" stands."""
    return json.dumps(members, separators=(",", ":")).replace('"DEEP"', DEEP)


def main():
    work = tempfile.mkdtemp(prefix="kr-deep-")
    log = os.path.join(work, "log.txt")
    env = dict(os.environ)
    env.update({"HOME": work, "QT_QPA_PLATFORM": "offscreen", "QT_MESSAGE_PATTERN": "%{message}",
                "KR_STANDIN_TRACE": "1", "KR_STANDIN_DIR": os.path.join(work, "core"),
                "KR_STANDIN_CONTROL": os.path.join(work, "control.sock"),
                "XDG_RUNTIME_DIR": os.path.join(work, "run"), "KR_LINK_SOCKET": "kr-e2e-deep"})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    for k in ("KR_SHOT_DIR", "KR_STANDIN_SCENARIO_DIR"):
        env.pop(k, None)

    def text():
        with open(log, errors="replace") as f:
            return f.read()

    def ctl(*words):
        """One command line on the control socket (standin-ctl's arguments would be too long)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            c.settimeout(60)
            c.connect(env["KR_STANDIN_CONTROL"])
            c.sendall((" ".join(words) + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = c.recv(4096)
                if not chunk:
                    break
                reply += chunk
        return reply.decode(errors="replace").strip()

    with open(log, "w") as f:
        p = subprocess.Popen([HOST, "--connect", "123456789"], env=env, stdout=f, stderr=subprocess.STDOUT)
    try:
        sid = wait_for("the session", lambda: next((a[0] for c, a in calls(log) if c == "session_add_sync"), None))
        wait_for("the session's events", lambda: "registerEventHandler theme theme" in text())
        # Each row: where it goes, the hostile event, the line it must leave, then a sane event
        # of the same kind and the line that shows it was handled.
        rows = [
            ("session", event(name="peer_info", displays="DEEP"), "json.decode fail1(): ",
             event(name="sync_platform_additions", platform_additions="[1"), "Failed to decode platformAdditions "),
            ("session", event(name="sync_platform_additions", platform_additions=DEEP),
             "Failed to decode platformAdditions ",
             event(name="sync_platform_additions", platform_additions="{\"x\":"), "Failed to decode platformAdditions "),
            ("session", event(name="on_url_scheme_received", url="DEEP"), "json.decode fail1(): ",
             event(name="sync_platform_additions", platform_additions="7"), "Failed to decode platformAdditions "),
            ("global", event(name="theme", dark="DEEP"), "json.decode fail(): ",
             event(name="theme", dark={"not": "a text"}), 'json.decode fail(): "dark" is not a text: {"not":"a text"}'),
        ]
        for where, hostile, line, sane, handled in rows:
            what = where + " " + hostile[:40].split(DEEP[:40])[0] + "..."

            def refusals():
                return sum(1 for l in text().splitlines() if l.startswith(line) and TOO_DEEP in l)

            before = refusals()
            target = sid if where == "session" else "*"
            # Sent again while nothing listens yet ("ok 0"): on a loaded machine the window
            # opens its event stream a while after it registered its handlers.
            reply = wait_for("a listener of the %s events" % where,
                             lambda: (lambda r: None if r == "ok 0" else r)(ctl("emit-" + where, target, hostile)),
                             step=0.5)
            check(reply.startswith("ok"), "%s: sent (%s)" % (what, reply))
            wait_for("the log line of " + what, lambda: refusals() > before)
            check(p.poll() is None, what + ": the host is alive")
            seen = text().count(handled)
            ctl("emit-" + where, target, sane)
            wait_for("the next event after " + what, lambda: text().count(handled) > seen)
            check(p.poll() is None, what + ": the next event is handled")
        check(all(len(l) < 300000 for l in text().splitlines()), "no line carries more than the event")
    except RuntimeError as e:
        check(False, str(e))
    finally:
        stop(p)
        if check.failures:
            print_host_log_tail(text())
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
