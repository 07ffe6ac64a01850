#!/usr/bin/env bash
# Runs a command with an X display: the caller's when DISPLAY is set, otherwise a private
# Xvfb that is stopped when the command ends. Xvfb picks a free display number itself, so
# several runs at once never share one.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
# Its own session, so a Ctrl+C meant for the command does not take the display away first.
# No reset when the last client leaves: a test that closes its windows and opens new ones
# must not meet a server in the middle of starting over.
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 20 number <"$fifo" || { echo "with-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
# The display must outlive the command: a stop request goes to the command first, and
# Xvfb is stopped only once the command has ended.
"$@" &
child=$!
trap 'kill -TERM $child 2>/dev/null || true' TERM INT
status=0
wait $child || status=$?
while kill -0 $child 2>/dev/null; do
  wait $child || status=$?
done
exit $status
