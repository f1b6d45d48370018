"""What the host runs under Xvfb share: the core's call trace, waiting, xdotool, the run of a
script's inner half inside its own X server, and the pass/fail lines."""
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

# Our own Xvfb wrapper: the server picks a free display, so parallel runs never collide.
WITH_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "with-xvfb")

TRACE = re.compile(r"^\[core\] (\w+)\((.*)\)$")
DEADLINE = 60  # seconds for anything to show up on a loaded machine


def calls(path):
    """The core's traced calls as (name, arguments)."""
    out = []
    try:
        with open(path, errors="replace") as f:
            for line in f:
                m = TRACE.match(line.rstrip("\n"))
                if m:
                    try:
                        args = json.loads("[" + m.group(2) + "]")
                    except ValueError:
                        args = [m.group(2)]
                    out.append((m.group(1), args))
    except FileNotFoundError:
        pass
    return out


def log_lines(path):
    """The lines of a log file, without their ends."""
    with open(path, errors="replace") as f:
        return [l.rstrip("\n") for l in f]


def call_names(path):
    return [name for name, _ in calls(path)]


def wait_for(what, fn, step=0.1):
    end = time.time() + DEADLINE
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(step)
    raise RuntimeError("timed out waiting for " + what)


def xdo(*args, timeout=30):
    # xdotool can block for good on a reply from a busy server; a call that hangs counts as
    # one that found nothing, so the waits around it try again.
    try:
        return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE, text=True,
                              timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return ""


def region_is(x, y, w, h, colours, tolerance=6):
    """Whether every pixel of that part of the screen is near one of the colours (RGB)."""
    data = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "ppm:-"],
                          stdout=subprocess.PIPE).stdout
    parts = data.split(maxsplit=4)
    if len(parts) < 5:
        return False
    body = parts[4][:w * h * 3]
    px = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
    return len(px) == w * h and all(any(max(abs(a - b) for a, b in zip(p, c)) <= tolerance for c in colours)
                                    for p in px)


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()


@contextlib.contextmanager
def recorded(out, result, p):
    """The inner run's body against the started host `p`: a RuntimeError (a wait that ran out)
    becomes the result's "error"; the host is stopped and the result written either way."""
    try:
        yield
    except RuntimeError as e:
        result["error"] = str(e)
    finally:
        stop(p)
    write_result(out, result)


def write_result(out, result):
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=1)


def run_inner(script, host, out, *extra, timeout=240):
    """Runs `script --inner host out extra...` in a fresh X server; returns its result.json."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run([WITH_XVFB, "--screen", "1600x1000x24", sys.executable, script, "--inner", host, out] +
                   list(extra), timeout=timeout)
    with open(os.path.join(out, "result.json")) as f:
        return json.load(f)


def entry(inner, main):
    """The script's command line: `--inner host out extra...` runs inside the X server that
    run_inner started; `host out` runs the whole check and exits with its result."""
    if len(sys.argv) >= 4 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:])
    else:
        sys.exit(main(sys.argv[1], sys.argv[2]))


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, cond, what):
        print(("ok   " if cond else "FAIL ") + what)
        if not cond:
            self.failures.append(what)

    def result(self):
        print("%d failure(s)" % len(self.failures))
        return 1 if self.failures else 0
