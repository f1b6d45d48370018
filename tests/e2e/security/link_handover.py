#!/usr/bin/env python3
"""The link hand-over between starts of kestrune-host against other local users (offscreen,
no X server needed): a listener another user planted receives nothing and the user's own
host still starts; hand-over between the user's own starts works; SIGTERM removes the
socket. The cases that need other users run only as root."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import Checks, stop, wait_for  # noqa: E402

HOST = sys.argv[1]
CORE = sys.argv[2] if len(sys.argv) > 2 else None  # the core the host loads
NOBODY = 65534
check = Checks()
# Another user's interpreter: the one running this script may sit in root's home.
SYSTEM_PYTHON = "/usr/bin/python3"

# Listens at argv[1] and tells "ready"; once its standard input closes, says whether anyone
# connected meanwhile: "none", or "connected <bytes received>".
LISTENER = r"""
import os, select, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(8)
os.chmod(sys.argv[1], 0o777)  # anyone may connect
print("ready", flush=True)
sys.stdin.read()
if not select.select([s], [], [], 0)[0]:
    print("none", flush=True); sys.exit(0)
c, _ = s.accept()
c.settimeout(2.0)
got = b""
try:
    while True:
        b = c.recv(65536)
        if not b: break
        got += b
except OSError:
    pass
print("connected %d" % len(got), flush=True)
"""


def listener(path, user=None):
    kw = {"user": user, "group": user, "extra_groups": []} if user is not None else {}
    p = subprocess.Popen([SYSTEM_PYTHON, "-c", LISTENER, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         text=True, **kw)
    check(p.stdout.readline().strip() == "ready", "planted listener at " + path)
    return p


def heard(p):
    out, _ = p.communicate(input="", timeout=30)
    return out.strip()


def owner(path):
    try:
        return os.stat(path).st_uid
    except OSError:
        return -1


def as_nobody(*cmd):
    return subprocess.run(["/usr/bin/setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] +
                          list(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def build_libraries(exe):
    """The shared libraries `exe` loads from outside the system's folders: the build's own."""
    out = subprocess.run(["ldd", exe], stdout=subprocess.PIPE, text=True).stdout
    found = re.findall(r"=> (/\S+) \(0x", out)
    return [f for f in found if not f.startswith(("/lib/", "/lib64/", "/usr/"))]


def host_for_nobody(work):
    """(the host where nobody can run it, the environment it needs there), or (None, why
    not). The build tree may lie under a home that nobody cannot enter, so the host, the
    build's libraries it loads and the core go to a folder of `work` (linked where they can
    be, else copied), found there through LD_LIBRARY_PATH and KR_CORE_LIB."""
    if not as_nobody("/usr/bin/test", "-x", work):
        return None, "nobody cannot enter the work folder %s" % work
    folder = os.path.join(work, "for-nobody")
    os.mkdir(folder)
    os.chmod(folder, 0o755)
    wanted = [HOST] + build_libraries(HOST) + ([CORE] + build_libraries(CORE) if CORE else [])
    for path in dict.fromkeys(wanted):
        dst = os.path.join(folder, os.path.basename(path))
        try:
            os.link(os.path.realpath(path), dst)
        except OSError:
            shutil.copy2(path, dst)
        os.chmod(dst, 0o755)
    copy = os.path.join(folder, os.path.basename(HOST))
    if not as_nobody("/usr/bin/test", "-x", copy):
        return None, "nobody cannot run the host copied to %s" % folder
    env = {"LD_LIBRARY_PATH": folder}
    if CORE:
        env["KR_CORE_LIB"] = os.path.join(folder, os.path.basename(CORE))
    return copy, env


def host(env, *args, user=None, exe=None):
    log = tempfile.NamedTemporaryFile("w+", delete=False, dir=env["WORK"], suffix=".log")
    kw = {"user": user, "group": user, "extra_groups": []} if user is not None else {}
    p = subprocess.Popen([exe or HOST] + list(args), env=env, stdout=log, stderr=subprocess.STDOUT, **kw)
    p.log = log.name
    return p


def text(p):
    with open(p.log, errors="replace") as f:
        return f.read()


def wait_line(p, prefix):
    return wait_for(repr(prefix), lambda: any(l.startswith(prefix) for l in text(p).splitlines()))


def base_env(work, home, user=None):
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "KR_LINK_SOCKET", "DISPLAY")}
    os.makedirs(home, exist_ok=True)
    env.update({"WORK": work, "HOME": home, "TMPDIR": os.path.join(work, "tmp"), "QT_QPA_PLATFORM": "offscreen",
                "QT_MESSAGE_PATTERN": "%{message}", "KR_STANDIN_DIR": os.path.join(home, "core")})
    if user is not None:
        os.chown(home, user, user)
    return env


def planted_folder_is_refused(work):
    """Another user made <temp>/kestrune-<uid> first, with a listener in it: refused."""
    env = base_env(work, os.path.join(work, "home-a"))
    folder = os.path.join(env["TMPDIR"], "kestrune-%d" % os.geteuid())
    subprocess.run(["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/mkdir", "-m", "0777",
                    folder], check=True)
    theirs = listener(os.path.join(folder, "kestrune-links"), user=NOBODY)
    # Where the socket used to be, straight in the shared temp folder.
    old_place = listener(os.path.join(env["TMPDIR"], "kestrune-links-%d" % os.geteuid()), user=NOBODY)
    p = host(env, "--connect", "123456789", "--password", "Kt-secret-1")
    try:
        wait_line(p, "launch args: [multi_window, 1,")
        log = text(p)
        why = "refused folder %s: it is owned by nobody (uid 65534)" % folder
        check("Cannot hand links over: " + why in log, "the later start does not hand over")
        check("Failed to listen for links: " + why in log, "nor listens there")
        check("launch args: [--connect, 123456789, --password, ***]" in log, "the launch line hides the password")
        check("Kt-secret-1" not in log, "no line shows it")
        heard_text = heard(theirs)
        check(heard_text == "none", "the planted listener got no connection (%s)" % heard_text)
        heard_text = heard(old_place)
        check(heard_text == "none", "nor the one at the old place (%s)" % heard_text)
    finally:
        stop(p)


def foreign_listener_gets_nothing(work, exe, exe_env):
    """In the user's own runtime folder a listener of another user (root can put one there):
    it is connected to but sent nothing, and the user's host takes the place over."""
    home = os.path.join(work, "home-b")
    env = base_env(work, home, user=NOBODY)
    env.update(exe_env)
    run = os.path.join(work, "run-nobody")
    os.mkdir(run, 0o700)
    os.chown(run, NOBODY, NOBODY)
    env["XDG_RUNTIME_DIR"] = run
    path = os.path.join(run, "kestrune-links")
    theirs = listener(path)
    p = host(env, "kestrune://connect/123456789?password=Kt-secret-2", user=NOBODY, exe=exe)
    try:
        wait_line(p, "launch args: [multi_window, 1,")
        check("Refused link listener at %s: served by root (uid 0)" % path in text(p), "the root listener is refused")
        heard_text = heard(theirs)
        check(heard_text == "connected 0", "it received nothing (%s)" % heard_text)
        wait_for("the user's own socket", lambda: owner(path) == NOBODY)
        check("Failed to listen for links" not in text(p), "the user's host listens in its place")
        check("launch args: [kestrune://connect/123456789?password=***]" in text(p), "the link line hides the password")
        check("Kt-secret-2" not in text(p), "no line shows it")
    finally:
        stop(p)


def own_handover_and_sigterm(work):
    """Between starts of one user: handed over through a 0700 folder of the user's; SIGTERM
    removes the socket."""
    env = base_env(work, os.path.join(work, "home-c"))
    # Its own temp folder, so the planted one of the first case stays out of the way.
    env["TMPDIR"] = os.path.join(work, "tmp-own")
    os.makedirs(env["TMPDIR"])
    os.chmod(env["TMPDIR"], 0o1777)
    folder = os.path.join(env["TMPDIR"], "kestrune-%d" % os.geteuid())
    path = os.path.join(folder, "kestrune-links")
    first = host(env)
    try:
        wait_for("the link socket", lambda: os.path.exists(path))
        check(os.stat(folder).st_mode & 0o7777 == 0o700, "the folder is 0700")
        second = host(env, "--connect", "555666777")
        check(second.wait(timeout=60) == 0, "the later start ends")
        check(any(l.startswith("handed to the running application: --connect 555666777")
                  for l in text(second).splitlines()), "and hands its link over")
        wait_for("the handed link's window", lambda: any(
            l.startswith("launch args: [multi_window, ") and '"id":"555666777"' in l for l in text(first).splitlines()))
        first.send_signal(signal.SIGTERM)
        first.wait(timeout=30)
        check(not os.path.exists(path), "SIGTERM removed the socket")
    finally:
        stop(first)


# The exit code CTest reads as a skip.
SKIPPED = 77


def main():
    work = tempfile.mkdtemp(prefix="kr-links-")
    skipped = None
    try:
        os.chmod(work, 0o755)
        os.makedirs(os.path.join(work, "tmp"))
        os.chmod(os.path.join(work, "tmp"), 0o1777)
        cases = [("the own hand-over", own_handover_and_sigterm, ())]
        if os.geteuid() != 0 or not os.path.exists("/usr/bin/setpriv") or not os.path.exists(SYSTEM_PYTHON):
            skipped = "they need root, %s and %s" % ("/usr/bin/setpriv", SYSTEM_PYTHON)
        else:
            # Both cases need nobody to reach the work folder and run the host.
            exe, exe_env = host_for_nobody(work)
            if exe:
                cases.append(("the planted folder", planted_folder_is_refused, ()))
                cases.append(("the foreign listener", foreign_listener_gets_nothing, (exe, exe_env)))
            else:
                skipped = exe_env
        for name, case, args in cases:
            # A wait that ran out or a process that could not start fails its case, by name.
            try:
                case(work, *args)
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                check(False, "%s: %s: %s" % (name, type(e).__name__, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if skipped:
        print("skip the other-user cases: " + skipped)
    rc = check.result()
    return SKIPPED if rc == 0 and skipped else rc


if __name__ == "__main__":
    sys.exit(main())
