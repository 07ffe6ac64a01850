#!/usr/bin/env bash
# Runs a command with an X display: the caller's when DISPLAY is set, otherwise a private
# Xvfb that is stopped when the command ends. Xvfb picks a free display number itself, so
# several runs at once never share one.
#
#   with-display.sh [--private] command...
#
# --private never uses the caller's display: CTest starts every display test so. Under the
# test command, CTest hands each running test one display of the pool that command started
# (its resource group "displays"), which no other test uses while it runs; anywhere else the
# test gets an Xvfb of its own. Either way tests side by side never share keyboard focus,
# pointer or clipboard. A GoogleTest program asked only for its list of tests needs no
# display.
set -euo pipefail
private=0
if [ "${1:-}" = --private ]; then
  private=1
  shift
fi
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
if [ "$private" = 1 ]; then
  # Mesa's software rasteriser starts a thread per core in every process; with a test per
  # core, one each is plenty.
  export LP_NUM_THREADS=${LP_NUM_THREADS:-1}
  # CTest writes the display it chose as "id:<display number>,slots:1".
  pooled=${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}
  if [[ $pooled =~ ^id:([0-9]+), ]]; then
    export DISPLAY=":${BASH_REMATCH[1]}"
    exec "$@"
  fi
elif [ -n "${DISPLAY:-}" ]; then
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
