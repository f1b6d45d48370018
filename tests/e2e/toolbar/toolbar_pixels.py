"""Finding the remote toolbar in a capture: its row and its handle share one background."""
import re
import subprocess

BAR = "#2B2B2B"       # the row's and the handle's background
ACTIVE = "#2C8CFF"    # a pinned pin button
INACTIVE = "#424242"  # an unpinned one


def pixels(png, crop=None):
    """(width, height, {(x, y): '#RRGGBB'}) of a PNG (or of a part "WxH+X+Y"), through ImageMagick."""
    cmd = ["convert", png] + (["-crop", crop, "+repage"] if crop else []) + ["txt:-"]
    lines = subprocess.run(cmd, stdout=subprocess.PIPE, text=True).stdout.splitlines()
    m = re.match(r"# ImageMagick pixel enumeration: (\d+),(\d+),", lines[0])
    out = {}
    for line in lines[1:]:
        mm = re.match(r"(\d+),(\d+): .*?(#[0-9A-F]{6})", line)
        if mm:
            out[(int(mm.group(1)), int(mm.group(2)))] = mm.group(3)
    return int(m.group(1)), int(m.group(2)), out


def raw_rgb(png):
    """(width, height, bytes) of a PNG: three bytes a pixel, rows top to bottom."""
    data = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    return int(m.group(1)), int(m.group(2)), data[m.end():]


def runs(px, width, y, color, min_len):
    """Horizontal runs [x0, x1] of one colour on row y, at least min_len long."""
    out, start = [], None
    for x in range(width + 1):
        inside = x < width and px.get((x, y)) == color
        if inside and start is None:
            start = x
        elif not inside and start is not None:
            if x - start >= min_len:
                out.append((start, x - 1))
            start = None
    return out


def toolbar(png, crop=None):
    """(width, pixels, row, handle): the row's and the handle's spans in the top 200 pixels."""
    w, h, px = pixels(png, crop)
    row = handle = None
    for y in range(0, min(h, 200)):
        wide = runs(px, w, y, BAR, 150)
        if wide and row is None:
            row = {"y": y, "x0": wide[0][0], "x1": wide[-1][1]}
        if row is None or y > row["y"] + 24:
            narrow = [r for r in runs(px, w, y, BAR, 30) if r[1] - r[0] < 140]
            if narrow and not wide:
                handle = {"y": y, "x0": narrow[0][0], "x1": narrow[0][1]}
                break
    return w, px, row, handle
