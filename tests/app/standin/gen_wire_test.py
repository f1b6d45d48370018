#!/usr/bin/env python3
"""gen_wire.py refuses a table with a mistake, and --check sees stale output."""
import os
import shutil
import subprocess
import sys
import tempfile

SRC = sys.argv[1]
GEN = os.path.join(SRC, "tools", "gen_wire.py")
TABLE = os.path.join(SRC, "include", "kestrune", "calls.tsv")
HEADER = "group\tcall\tmethod\tkind\targs\tresult\tfixed\n"

CASES = [
    # (what, row, exit code)
    ("good row", "options\tmain_get_option\tmainGetOption\tasync\tkey: string\tstring\t", 0),
    ("method not from the call name", "options\tmain_get_option\tmainGetoption\tasync\tkey: string\tstring\t", 2),
    ("digit rule", "identity\tmain_generate2fa\tmainGenerate2fa\tasync\tnone\tstring\t", 2),
    ("unknown kind", "options\tmain_get_option\tmainGetOption\tlater\tkey: string\tstring\t", 2),
    ("unknown argument type", "options\tmain_get_option\tmainGetOption\tasync\tkey: text\tstring\t", 2),
    ("unknown result", "options\tmain_get_option\tmainGetOption\tasync\tkey: string\ttext\t", 2),
    ("stream result on async", "b\tstart_x\tstartX\tasync\tnone\tstream of strings\t", 2),
    ("constant for a missing argument", "options\tmain_get_env\tmainGetEnv\tsync\tkey: string\tstring\tname=\"x\"", 2),
    ("six columns", "options\tmain_get_option\tmainGetOption\tasync\tkey: string\tstring", 2),
]


def run(root, *args):
    return subprocess.run([sys.executable, GEN, "--root", root, *args], capture_output=True, text=True)


def main():
    failures = 0
    for what, row, want in CASES:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "include", "kestrune"))
            with open(os.path.join(root, "include", "kestrune", "calls.tsv"), "w") as f:
                f.write(HEADER + row + "\n")
            got = run(root, "--out", root).returncode
            if got != want:
                print(f"FAIL {what}: exit {got}, want {want}")
                failures += 1
    # A table edit without regenerating is caught; regenerating fixes it.
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "include", "kestrune"))
        shutil.copy(TABLE, os.path.join(root, "include", "kestrune", "calls.tsv"))
        if run(root).returncode != 0 or run(root, "--check").returncode != 0:
            print("FAIL fresh output does not pass the check")
            failures += 1
        with open(os.path.join(root, "include", "kestrune", "calls.tsv"), "a") as f:
            f.write("options\tmain_extra\tmainExtra\tsync\tnone\tbool\t\n")
        if run(root, "--check").returncode != 1:
            print("FAIL stale output not noticed")
            failures += 1
    print("ok" if not failures else f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
