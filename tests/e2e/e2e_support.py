"""What the host runs under Xvfb share: the core's call trace, waiting, xdotool, the run of a
script's inner half inside its own X server, and the pass/fail lines."""
import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

# Our own Xvfb wrapper: the server picks a free display, so parallel runs never collide.
WITH_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "with-xvfb")

TRACE = re.compile(r"^\[core\] (\w+)\((.*)\)$")
# Seconds a wait allows: room for a machine busy with builds and other suites (KR_E2E_DEADLINE
# sets another). The waits poll for the event itself, so a quick machine loses nothing by it.
DEADLINE = float(os.environ.get("KR_E2E_DEADLINE", "120"))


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


def wait_for(what, fn, step=0.1, deadline=None):
    """fn()'s first true value, asked every `step` seconds; past the deadline a RuntimeError
    that names what was awaited and for how long. A poll that itself took long (OCR on a busy
    machine) still gets its answer: the deadline is checked after each one."""
    start = time.monotonic()
    end = start + (DEADLINE if deadline is None else deadline)
    while True:
        v = fn()
        if v:
            if os.environ.get("KR_E2E_TIMES"):
                print("%s waited %.1f s for %s" % (time.strftime("%H:%M:%S"), time.monotonic() - start, what), flush=True)
            return v
        if time.monotonic() >= end:
            raise RuntimeError("timed out waiting for %s (%.0f s)" % (what, time.monotonic() - start))
        time.sleep(step)


def focused(win):
    """Whether the X server gives its keys to `win` (or a window inside it)."""
    f = xdo("getwindowfocus", "-f").strip()
    if not f:
        return False
    if f == str(win):
        return True
    # Qt may hand the focus to a child of the top-level window.
    return any(w == str(win) for w in _ancestors(f))


def _ancestors(w):
    out = subprocess.run(["xwininfo", "-tree", "-id", w], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    m = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
    if not m:
        return []
    parent = str(int(m.group(1), 16))
    return [parent] + (_ancestors(parent) if parent != "0" else [])


def pointer_over(win):
    """Whether the window under the pointer is `win` or a window inside it."""
    loc = dict(kv.split("=", 1) for kv in xdo("getmouselocation", "--shell").split() if "=" in kv)
    w = loc.get("WINDOW", "")
    return bool(w) and (w == str(win) or str(win) in _ancestors(w))


def click_for_keys(win, x, y, what="the keyboard focus"):
    """A click at (x, y) of the screen that gives `win` the keyboard, done once the server
    says so. Without a window manager Qt asks for the focus only after it read the click,
    and keys sent before that reach the window that had it."""
    xdo("mousemove", x, y)
    xdo("click", 1)
    wait_for("%s on window %s" % (what, win), lambda: focused(win), step=0.1)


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


def control(path, line):
    """One command to the stand-in's control socket; its reply line."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall((line + "\n").encode())
    reply = b""
    while not reply.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
    s.close()
    return reply.decode().strip()


def widgets(path):
    """The host's widget map (KR_WIDGET_MAP): the shown widgets with a name or a text."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return []


def find(path, name=None, text=None, contains=None):
    """The first shown widget of the map with that name, that text or a text holding
    `contains` (those given), or None."""
    for w in widgets(path):
        if (name is None or w["name"] == name) and (text is None or w["text"] == text) and \
                (contains is None or contains in w["text"]) and w["w"] > 0:
            return w
    return None


def settled_widget(path, what, name=None, text=None, contains=None):
    """The widget once two writes of the map in a row show it at the same place: a page that
    still scrolls from the wheel or lays out answers that came late moves it after a first look,
    and a click at the first place lands beside it."""
    seen = {"stamp": None, "at": None}

    def same():
        try:
            st = os.stat(path)
        except OSError:
            return None
        stamp = (st.st_ino, st.st_mtime_ns)
        if stamp == seen["stamp"]:
            return None
        w = find(path, name, text, contains)
        at = w and (w["x"], w["y"], w["w"], w["h"])
        before, seen["stamp"], seen["at"] = seen["at"], stamp, at
        return w if at and at == before else None
    return wait_for(what + " at rest", same)


def click_at(w):
    x, y = w["x"] + w["w"] // 2, w["y"] + w["h"] // 2
    xdo("mousemove", x, y)
    time.sleep(0.15)
    xdo("click", 1)


def click(path, what, name=None, text=None):
    wait_for(what, lambda: find(path, name, text))
    w = settled_widget(path, what, name, text)
    click_at(w)
    return w


def scroll_to(path, name, over):
    """Turns the wheel over the page until the widget is shown whole, down first, then up. The
    pointer rests in the page's left margin, beside the cards: a combo box under it would take
    the wheel."""
    for button in [5] * 60 + [4] * 120:
        w = find(path, name)
        if w and w["h"] >= 14:
            return settled_widget(path, name, name)
        xdo("mousemove", over["x"] + 8, over["y"] + over["h"] // 2)
        xdo("click", button)
        time.sleep(0.2)
    raise RuntimeError("timed out scrolling to " + name)


class Journal:
    """The stand-in's journal through its control socket, kept across takes: the calls with
    their arguments as given (the trace shows passwords as "***")."""

    def __init__(self, ctl):
        self.ctl = ctl
        self.entries = []

    def args(self, call):
        try:
            self.entries += json.loads(control(self.ctl, "journal") or "[]")
        except (OSError, ValueError):
            pass
        return [e["args"] for e in self.entries if e.get("call") == call]


def print_host_log_tail(text, lines=40):
    """The last lines of a host's log after a failure, without the core's trace, each cut short."""
    print("--- host log (last lines, core trace left out)")
    kept = [l[:300] for l in text.splitlines() if not l.startswith("[core]")]
    print("\n".join(kept[-lines:]))


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()


@contextlib.contextmanager
def recorded(out, result, p):
    """The inner run's body against the started host `p`: a RuntimeError (a wait that ran out)
    or a command that did not end in its time becomes the result's "error"; the host is
    stopped and the result written either way."""
    try:
        yield
    except RuntimeError as e:
        result["error"] = str(e)
    except subprocess.TimeoutExpired as e:
        result["error"] = "timed out waiting for %s to end (%.0f s)" % (" ".join(map(str, e.cmd)), e.timeout)
    finally:
        stop(p)
    write_result(out, result)


def write_result(out, result):
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=1)


def missing_hooks(out):
    """The lines of the run's logs under `out` that name a hook the start-up did not install."""
    found = []
    for root, _, files in os.walk(out):
        for name in files:
            if not name.endswith((".log", ".txt")):
                continue
            path = os.path.join(root, name)
            with open(path, errors="replace") as f:
                found += ["%s: %s" % (name, l.rstrip()) for l in f if "is not available" in l]
    return found


def run_inner(script, host, out, *extra, timeout=240, loopback_only=False):
    """Runs `script --inner host out extra...` in a fresh X server (with `loopback_only`, in a
    network of its own that has only loopback, where we may make one); returns its
    result.json, or one whose "error" says why there is none. A run whose App log names a
    missing hook fails here, whatever it checked itself."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cmd = [WITH_XVFB, "--screen", "1600x1000x24", sys.executable, script, "--inner", host, out] + list(extra)
    if loopback_only and os.geteuid() == 0 and subprocess.run(["unshare", "--net", "true"]).returncode == 0:
        cmd = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + cmd
    try:
        subprocess.run(cmd, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": "the run in its X server took more than %d s" % timeout}
    missing = missing_hooks(out)
    if missing:
        sys.exit("FAIL the App looked up what its start-up did not install:\n" + "\n".join(missing))
    try:
        with open(os.path.join(out, "result.json")) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        return {"error": "the run in its X server left no result (%s)" % e}


def entry(inner, main):
    """The script's command line: `--inner host out extra...` runs inside the X server that
    run_inner started; `host out` runs the whole check and exits with its result."""
    if len(sys.argv) >= 4 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:])
    else:
        sys.exit(main(sys.argv[1], sys.argv[2]))



def geometry(win):
    """The window's place and size on the screen."""
    g = dict(kv.split("=") for kv in xdo("getwindowgeometry", "--shell", win).split())
    return {k: int(v) for k, v in g.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def grab(path, g):
    """The window's part of the screen, kept as `path`, as rows of (r, g, b)."""
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"]),
                    "+repage", path], check=True)
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True).stdout
    w = g["WIDTH"]
    px = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
    return [px[y * w:(y + 1) * w] for y in range(len(px) // w)]


def patch_centre(rows, is_colour, least=200, region=None):
    """The median point of the pixels that `is_colour(r, g, b)` takes (inside `region`
    (x0, y0, x1, y1) when given), or None when there are fewer than `least` of them."""
    x0, y0, x1, y1 = region or (0, 0, len(rows[0]) if rows else 0, len(rows))
    pts = [(x, y) for y in range(y0, min(y1, len(rows))) for x in range(x0, min(x1, len(rows[y])))
           if is_colour(*rows[y][x])]
    if len(pts) < least:
        return None
    xs = sorted(p[0] for p in pts)
    ys = sorted(p[1] for p in pts)
    return xs[len(xs) // 2], ys[len(ys) // 2]


def ocr_words(png, scale=3, threshold=None):
    """Words tesseract reads in the picture (scaled up, optionally made black and white) with
    their centres in its pixels."""
    big = png + ".ocr.png"
    args = ["convert", png, "-resize", "%d%%" % (scale * 100)]
    if threshold:
        args += ["-colorspace", "Gray", "-threshold", "%d%%" % threshold]
    subprocess.run(args + [big], check=True)
    tsv = subprocess.run(["tesseract", big, "-", "--psm", "11", "tsv"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    os.remove(big)
    words = []
    for line in tsv.splitlines()[1:]:
        f = line.split("\t")
        if len(f) == 12 and f[11].strip():
            x, y, w, h = (int(v) for v in f[6:10])
            words.append((f[11].strip(), (x + w / 2) / scale, (y + h / 2) / scale))
    return words


def ocr_text(png):
    return " ".join(w for w, _, _ in ocr_words(png))


def bare_word(w):
    """A word OCR read, without the punctuation and the pseudo-locale's brackets around it;
    OCR reads "[[" as "[{" or "{[" now and then."""
    return w.strip(".:,;|[]{}()")


def find_word(png, word):
    """Where the word is, read as it is or in black and white at two sizes."""
    for scale, threshold in ((3, None), (3, 60), (4, None), (4, 50)):
        for w, x, y in ocr_words(png, scale, threshold):
            if bare_word(w) == word:
                return int(x), int(y)
    return None


def plain_words(text):
    """Words of three letters or more that OCR reads outside "[[…]]" (the pseudo-locale's
    brackets): texts that were not translated. The logo's name is no text; a text the pane
    cuts ("[[Addres") stays open until the next bracket."""
    plain, inside = [], False
    for word in text.split():
        if "[[" in word:
            inside = True
        if not inside and word.strip(".:,|") != "Kestrune":
            plain += re.findall(r"[A-Za-z]{3,}", word)
        if "]]" in word:
            inside = "[[" in word.split("]]")[-1]
    return plain


def ocr_lines(png, scale=3):
    """The lines tesseract reads in the picture: (words, (x0, y0, x1, y1)) in its pixels."""
    big = png + ".ocr.png"
    subprocess.run(["convert", png, "-resize", "%d%%" % (scale * 100), big], check=True)
    tsv = subprocess.run(["tesseract", big, "-", "--psm", "11", "tsv"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    os.remove(big)
    lines = {}
    for row in tsv.splitlines()[1:]:
        f = row.split("\t")
        if len(f) == 12 and f[11].strip():
            x, y, w, h = (int(v) / scale for v in f[6:10])
            words, box = lines.setdefault(tuple(f[2:5]), ([], [x, y, x + w, y + h]))
            words.append(f[11].strip())
            box[:] = [min(box[0], x), min(box[1], y), max(box[2], x + w), max(box[3], y + h)]
    return [(words, tuple(box)) for words, box in lines.values()]


# OCR now and then takes the pseudo-locale's "[[" or "]]" for other brackets ("[{", "]})").
OPENS = re.compile(r"^[\[{(|]{2}")
CLOSES = re.compile(r"(\]\]|[\]})|]{2})[.,:;!?]*$")


def plain_words_in_lines(lines):
    """plain_words over OCR lines read as the page is laid out: a line that starts inside
    "[[…]]" goes on a text left open by the nearest line just above it that it overlaps
    (a wrapped label), whatever order OCR found the lines in."""
    plain = []
    open_after = []  # (box, open at its end)
    for words, box in sorted(lines, key=lambda l: (l[1][1], l[1][0])):
        h = box[3] - box[1]
        above = [(b, o) for b, o in open_after
                 if 0 <= box[1] - b[3] <= 1.2 * h and min(b[2], box[2]) > max(b[0], box[0])]
        inside = bool(above) and max(above, key=lambda a: a[0][3])[1]
        for word in words:
            if OPENS.search(word) or "[[" in word:
                inside = True
            if not inside and word.strip(".:,|") != "Kestrune":
                plain += re.findall(r"[A-Za-z]{3,}", word)
            if CLOSES.search(word) or "]]" in word:
                inside = bool(OPENS.search(word.split("]")[-1])) or "[[" in word.split("]]")[-1]
        open_after.append((box, inside))
    return plain


def near(a, b):
    return max(abs(p - q) for p, q in zip(a, b)) <= 4


def checkboxes(rows):
    """Centres of the empty check boxes, in reading order: a level edge of one colour, 8 to 16
    pixels long, the same edge 9 to 17 rows below, sides of that colour, about square, and an
    inside of one other colour."""
    found = []
    for y in range(len(rows) - 18):
        r = rows[y]
        x = 0
        while x < len(r):
            x1 = x
            while x1 + 1 < len(r) and r[x1 + 1] == r[x]:
                x1 += 1
            c = r[x]
            if 8 <= x1 - x + 1 <= 16:
                for k in range(9, 18):
                    if not all(near(rows[y + k][i], c) for i in range(x, x1 + 1)):
                        continue
                    mid = y + k // 2
                    # An empty box: one colour along its middle column and its middle row.
                    inside = {rows[j][(x + x1) // 2] for j in range(y + 3, y + k - 2)} | \
                        {rows[mid][i] for i in range(x + 1, x1)}
                    sides = any(near(p, c) for p in rows[mid][max(0, x - 3):x + 1]) and \
                        any(near(p, c) for p in rows[mid][x1:x1 + 4])
                    square = abs(k - (x1 - x + 1)) <= 4
                    if len(inside) == 1 and not near(next(iter(inside)), c) and sides and square:
                        at = ((x + x1) // 2, mid)
                        if not any(abs(at[0] - f[0]) < 8 and abs(at[1] - f[1]) < 8 for f in found):
                            found.append(at)
                    break
            x = x1 + 1
    return sorted(found, key=lambda c: (c[1] // 8, c[0]))


def dialog_crop(png, rows):
    """The light theme's dialog alone, as a picture beside `png` (`png` itself when none shows):
    the rows with a long stretch of pure white, which only the dialog has (the mask dims the
    page; white icons and texts are short), and the columns white in a quarter of them."""
    white = [[x for x, px in enumerate(r) if px == (255, 255, 255)] for r in rows]
    ys = [y for y, xs in enumerate(white) if len(xs) >= 100]
    if len(ys) < 20:
        return png
    count = {}
    for y in ys:
        for x in white[y]:
            count[x] = count.get(x, 0) + 1
    xs = [x for x, n in count.items() if n >= len(ys) / 4]
    crop = png + ".dialog.png"
    subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1,
                                                               min(xs), min(ys)), "+repage", crop], check=True)
    return crop


# The dialogs' filled button's blue, in both themes.
FILLED = (0x00, 0x71, 0xFF)


def filled_button(rows, colour=FILLED):
    """The centre of the dialog's filled button: the tallest stack of rows that hold a run of
    its colour at least 24 wide (a focused field's edge in that colour is a row or two), or
    None."""
    def near(p):
        return max(abs(a - b) for a, b in zip(p, colour)) <= 6
    runs = []
    for r in rows:
        x, best = 0, None
        while x < len(r):
            if near(r[x]):
                x1 = x
                while x1 + 1 < len(r) and near(r[x1 + 1]):
                    x1 += 1
                if x1 - x + 1 >= 24 and (best is None or x1 - x > best[1] - best[0]):
                    best = (x, x1)
                x = x1 + 1
            else:
                x += 1
        runs.append(best)
    stacks, start = [], None
    for y in range(len(runs) + 1):
        on = y < len(runs) and runs[y] is not None
        if on and start is None:
            start = y
        if not on and start is not None:
            stacks.append((y - start, start, y - 1))
            start = None
    if not stacks or max(stacks)[0] < 12:
        return None
    _, y0, y1 = max(stacks)
    x0, x1 = runs[(y0 + y1) // 2]
    return (x0 + x1) // 2, (y0 + y1) // 2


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


def start_service(service, work, app):
    """The built service, installed under `work` with the app name `app` in its custom
    client file, started; once its socket is there."""
    import base64
    inst = os.path.join(work, "install")
    os.makedirs(os.path.join(inst, "bin"))
    os.makedirs(os.path.join(inst, "Resources"))
    shutil.copy(service, os.path.join(inst, "bin", "service"))
    with open(os.path.join(inst, "Resources", "custom_.txt"), "w") as f:
        f.write(base64.b64encode(json.dumps({"app-name": app}).encode()).decode())
    env = dict(os.environ, HOME=os.path.join(work, "svc-home"))
    os.makedirs(env["HOME"])
    log = open(os.path.join(work, "service.log"), "w")
    p = subprocess.Popen([os.path.join(inst, "bin", "service")], env=env, stdout=log, stderr=subprocess.STDOUT)
    wait_for("the service's socket", lambda: os.path.exists("/tmp/%s/ipc_service" % app))
    return p
