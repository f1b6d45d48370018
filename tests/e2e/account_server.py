"""A host run beside the loopback account server (kr-account-server): the server started on a
seed, the requests it logged, the host's environment over a stand-in core folder, and the run
of a script's inner half in each look."""
import json
import os
import subprocess
import sys

from e2e_support import run_inner, wait_for

LOOKS = ("light", "dark", "xx")


def server_log(path):
    """The requests the server logged, one JSON object a line; none before its first."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                out.append(json.loads(line))
    except FileNotFoundError:
        pass
    return out


def start_server(server, out, seed):
    """The server on the seed file, logging to out/requests.jsonl; once it has written the
    port it listens on."""
    port_file = os.path.join(out, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    s = subprocess.Popen([server, "--seed", seed, "--log", os.path.join(out, "requests.jsonl"),
                          "--port-file", port_file], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    wait_for("the account server", lambda: os.path.exists(port_file))
    with open(port_file) as f:
        return s, int(f.read())


def standin_env(out, core, link_socket, extra=None):
    """The host's environment with `out` as its home and `core` as the stand-in's folder, its
    calls traced; the shot and scenario settings of the caller's own environment left out."""
    env = dict(os.environ)
    env.update({"KR_STANDIN_TRACE": "1", "QT_QPA_PLATFORM": "xcb", "HOME": out, "KR_STANDIN_DIR": core,
                "KR_LINK_SOCKET": link_socket, "XDG_RUNTIME_DIR": os.path.join(out, "run")})
    env.update(extra or {})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for k in ("KR_STANDIN_SCENARIO_DIR", "KR_SHOT_DIR", "KR_SHOT_QUIT"):
        env.pop(k, None)
    return env


def runs_in_each_look(script, host, out, check, light_timeout):
    """(look, result) of the script's inner half run in each look, beside the server the test
    names; the light run, which does the most, may take `light_timeout` seconds."""
    server = os.environ.get("KR_ACCOUNT_SERVER") or sys.argv[3]
    for look in LOOKS:
        r = run_inner(script, host, os.path.join(out, look), server, look,
                      timeout=light_timeout if look == "light" else 300)
        check("error" not in r, "%s: the run completed (%s)" % (look, r.get("error", "")))
        yield look, r
