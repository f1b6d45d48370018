#!/usr/bin/env python3
"""Fails, naming file and line, on an App include that runs back down the layer order."""
import pathlib
import re
import sys

app = pathlib.Path(sys.argv[1])
rank = {}
for n, line in enumerate(l for l in (app / "layers.txt").read_text().splitlines()
                         if l.strip() and not l.lstrip().startswith("#")):
    for folder in line.split():
        rank[folder] = n

include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
bad = []
for path in sorted(app.rglob("*")):
    if path.suffix not in (".h", ".cpp") or not path.is_file():
        continue
    own = path.relative_to(app).parts[0]
    if own not in rank:
        bad.append(f"{path}: folder '{own}' has no line in layers.txt")
        continue
    for lineno, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = include.match(text)
        if not m or m.group(1) not in rank or m.group(1) == own:
            continue
        if rank[m.group(1)] >= rank[own]:
            bad.append(f"{path}:{lineno}: '{own}' may not include '{m.group(1)}/' "
                       f"(not below it in layers.txt): {text.strip()}")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
