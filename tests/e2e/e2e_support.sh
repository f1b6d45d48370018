# The shell scripts' half of e2e_support.py: sourced, it gives the Xvfb wrapper and waits
# that poll for their event until a deadline that leaves room for a loaded machine
# (KR_E2E_DEADLINE seconds, 120 unless set), then fail naming what they waited for.
XVFB=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/with-xvfb
E2E_DEADLINE=${KR_E2E_DEADLINE:-120}

# until_true <what> <command...>: runs the command every 0.1 s until it succeeds; past the
# deadline, fail (the script's own) with what was awaited.
until_true() {
  local what=$1 start=$SECONDS
  shift
  until "$@"; do
    if [ $((SECONDS - start)) -ge "$E2E_DEADLINE" ]; then
      fail "timed out waiting for $what ($((SECONDS - start)) s)"
    fi
    sleep 0.1
  done
}

# wait_line <fixed text> <file>: until the file holds a line with that text.
wait_line() {
  until_true "'$1' in $2" grep -qF -- "$1" "$2"
}
