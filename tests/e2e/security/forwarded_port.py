#!/usr/bin/env python3
"""A forwarded port of a running kestrune-host (offscreen) as any local user can reach it:
50,000 connections one after another through the port of a port-forward window leave the
host's thread count and map count where they were after a warm-up; a connection its client
closes while the server behind stays open ends on the server's side too (nothing is left in
CLOSE-WAIT). The rule is the peer's stored one, which the window's session listens on."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, calls, print_host_log_tail, stop, wait_for  # noqa: E402

HOST = sys.argv[1]
PEER = "123456789"
CONNECTIONS = 50000
check = Checks()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """Loopback server: echoes what each connection sends until it ends, or keeps it open."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self.hold = False
        self.held = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            if self.hold:
                self.held.append(c)
                continue
            try:
                while True:
                    data = c.recv(4096)
                    if not data:
                        break
                    c.sendall(data)
            except OSError:
                pass
            c.close()


def counts(pid):
    with open("/proc/%d/status" % pid) as f:
        threads = next(int(l.split()[1]) for l in f if l.startswith("Threads:"))
    with open("/proc/%d/maps" % pid) as f:
        maps = sum(1 for _ in f)
    return threads, maps


def round_trip(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
        c.sendall(b"x")
        return c.recv(1) == b"x"


def main():
    work = tempfile.mkdtemp(prefix="kr-forward-")
    core = os.path.join(work, "core")
    os.makedirs(core)
    server = Server()
    local = free_port()
    with open(os.path.join(core, "standin.json"), "w") as f:
        json.dump({"peer_config": {PEER: {"port_forwards": json.dumps([[local, "127.0.0.1", server.port]])}}}, f)
    log = os.path.join(work, "log.txt")
    env = dict(os.environ)
    env.update({"HOME": work, "QT_QPA_PLATFORM": "offscreen", "QT_MESSAGE_PATTERN": "%{message}",
                "KR_STANDIN_TRACE": "1", "KR_STANDIN_DIR": core,
                "XDG_RUNTIME_DIR": os.path.join(work, "run"), "KR_LINK_SOCKET": "kr-e2e-forward-%d" % os.getpid()})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    for k in ("KR_SHOT_DIR", "KR_STANDIN_SCENARIO_DIR", "KR_STANDIN_CONTROL"):
        env.pop(k, None)
    with open(log, "w") as f:
        p = subprocess.Popen([HOST, "--port-forward", PEER], env=env, stdout=f, stderr=subprocess.STDOUT)
    try:
        wait_for("the port-forward session", lambda: any(c == "session_add_sync" for c, _ in calls(log)))

        def listening():
            try:
                return round_trip(local)
            except OSError:
                return False
        wait_for("the forwarded port", listening, step=0.5)
        for _ in range(500):
            round_trip(local)
        time.sleep(1)
        before = counts(p.pid)
        t0 = time.time()
        failed = 0
        for i in range(CONNECTIONS):
            if not round_trip(local):
                failed += 1
        spent = time.time() - t0
        # The last connection's threads end a moment after its client closed.
        end = time.time() + 10
        while counts(p.pid)[0] > before[0] and time.time() < end:
            time.sleep(0.2)
        after = counts(p.pid)
        print("%d connections in %.1f s: threads %d -> %d, maps %d -> %d" %
              (CONNECTIONS, spent, before[0], after[0], before[1], after[1]))
        check(failed == 0, "every connection was relayed (%d failed)" % failed)
        check(after[0] == before[0], "the host's thread count is where it was: %d -> %d" % (before[0], after[0]))
        check(after[1] <= before[1] + 4, "the host's map count is where it was: %d -> %d" % (before[1], after[1]))

        # A client that closes while the server stays open: the server's side ends too.
        server.hold = True
        c = socket.create_connection(("127.0.0.1", local), timeout=10)
        wait_for("the held connection", lambda: server.held)
        c.close()
        s = server.held[0]
        s.settimeout(10)
        check(s.recv(1) == b"", "the server sees the end of a connection its client closed")
        s.close()
        check(p.poll() is None, "the host is alive")
    except RuntimeError as e:
        check(False, str(e))
    finally:
        stop(p)
        if check.failures:
            print_host_log_tail(open(log, errors="replace").read())
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
