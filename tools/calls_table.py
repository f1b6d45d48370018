"""Reads include/kestrune/calls.tsv, the table of the native calls, for the generators.

Each row: group, call, method, kind, args, result, fixed. A call gives its method name
(camel case, a letter after a digit upper case); args are "name: type" items or "none";
fixed holds constants for some arguments ("name=value, ...").
"""
import os
import re

TABLE = os.path.join("include", "kestrune", "calls.tsv")
COLUMNS = ["group", "call", "method", "kind", "args", "result", "fixed"]
KINDS = ("async", "sync", "stream")


class TableError(Exception):
    pass


def method_name(call):
    out = []
    upper = False
    prev = ""
    for ch in call:
        if ch == "_":
            upper = True
            continue
        if upper or (prev.isdigit() and ch.isalpha()):
            out.append(ch.upper())
        else:
            out.append(ch)
        upper = False
        prev = ch
    return "".join(out)


def parse_fixed(text):
    fixed = {}
    if not text:
        return fixed
    for m in re.finditer(r'(\w+)=("(?:[^"\\]|\\.)*"|[^,\s]+)', text):
        fixed[m.group(1)] = m.group(2)
    return fixed


def read_table(path, arg_types, results):
    """The calls in table order: dicts of group, call, method, kind, args ([(name, type)]),
    result and fixed ({name: constant text}). Argument and result types must be keys of
    arg_types and results."""
    calls = []
    seen = set()
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            if cols[0] == "group":
                if cols != COLUMNS:
                    raise TableError(f"{path}:{lineno}: unexpected table header")
                continue
            if len(cols) != len(COLUMNS):
                raise TableError(f"{path}:{lineno}: expected 7 columns, got {len(cols)}")
            group, call, method, kind, args, result, fixed = cols
            where = f"{path}:{lineno} ({call})"
            if call in seen:
                raise TableError(f"{where}: call listed twice")
            seen.add(call)
            if method != method_name(call):
                raise TableError(f"{where}: method should be {method_name(call)}")
            if kind not in KINDS:
                raise TableError(f"{where}: unknown kind {kind}")
            if result not in results:
                raise TableError(f"{where}: unknown result {result}")
            if (kind == "stream") != result.startswith("stream of"):
                raise TableError(f"{where}: stream calls and stream results go together")
            arglist = []
            if args != "none":
                for a in args.split(","):
                    name, _, word = a.strip().partition(": ")
                    if word not in arg_types:
                        raise TableError(f"{where}: unknown argument type {word!r}")
                    arglist.append((name, word))
            fixed_map = parse_fixed(fixed)
            names = {n for n, _ in arglist}
            for k in fixed_map:
                if k not in names:
                    raise TableError(f"{where}: fixed constant for unknown argument {k}")
            calls.append(dict(group=group, call=call, method=method, kind=kind,
                              args=arglist, result=result, fixed=fixed_map))
    return calls
