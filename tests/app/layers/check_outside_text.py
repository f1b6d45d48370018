#!/usr/bin/env python3
"""Fails, naming file and line, where App code could show outside text through the toolkit's
rich-text guess: a label made without plainLabel/markupLabel, a label class that does not
choose its format, a tooltip not passed through plainToolTip, or an explicit AutoText."""
import pathlib
import re
import sys

app = pathlib.Path(sys.argv[1])
home = app / "common" / "plain_text.cpp"
tooltip_call = re.compile(r"(setToolTip|QToolTip::showText)\s*\(")
label_class = re.compile(r"class\s+\w+\s*(final\s*)?:\s*public\s+QLabel\b")
bad = []
for path in sorted(app.rglob("*")):
    if path.suffix not in (".h", ".cpp") or not path.is_file() or path == home or "generated" in path.parts:
        continue
    lines = path.read_text(errors="replace").splitlines()
    for n, text in enumerate(lines, 1):
        code = text.split("//", 1)[0]
        where = f"{path}:{n}: "
        if "new QLabel" in code:
            bad.append(where + "a label made without plainLabel/markupLabel: " + text.strip())
        if "Qt::AutoText" in code:
            bad.append(where + "labels never guess their format: " + text.strip())
        if label_class.search(code):
            body = "\n".join(lines[n - 1:n + 30])
            name = re.search(r"class\s+(\w+)", code).group(1)
            source = path.with_suffix(".cpp")
            if path.suffix == ".h" and source.exists():
                # the constructor defined in the class's source file
                defined = source.read_text(errors="replace")
                at = defined.find(f"{name}::{name}(")
                if at >= 0:
                    body += defined[at:at + 600]
            if "setTextFormat(Qt::PlainText)" not in body and "setTextFormat(Qt::RichText)" not in body:
                bad.append(where + "a label class that does not choose its text format: " + text.strip())
        m = tooltip_call.search(code)
        if m:
            call = code[m.end():] + " ".join(l.split("//", 1)[0] for l in lines[n:n + 2])
            if m.group(1) == "setToolTip":
                arg = call.lstrip()
                if not (arg.startswith("plainToolTip(") or arg.startswith("QString())")):
                    bad.append(where + "a tooltip not passed through plainToolTip: " + text.strip())
            elif "plainToolTip(" not in call and "hideText" not in call:
                bad.append(where + "a tooltip not passed through plainToolTip: " + text.strip())
        if "ToolTipRole" in code and "return" in code and "plainToolTip(" not in code:
            bad.append(where + "a tooltip role not passed through plainToolTip: " + text.strip())
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
