#!/usr/bin/env bash
# The run command from an empty installation to the client's first frame, then Ctrl+C
# (SIGINT to the command): every process it started ends (the peers, the chain in its own
# process group, its private display), and the settings the client saved on the way out
# are kept, with a setting of the player's own from before the start. The local world speaks
# the language the settings keep for the client.
#
#   run-client-interrupt.sh SOURCE_ROOT BUILD_DIR
set -uo pipefail
source_root=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qor-run-client-XXXXXX")
script_pid=""
fail() {
  echo "FAILED: $*"
  echo "--- run command's output"; cat "$work/out.log" 2>/dev/null
  echo "--- client log (end)"; tail -20 "$work/game/Kest.log" 2>/dev/null
  exit 1
}
finish() {
  # Whatever is left of a failed run is ended here, by its session.
  if [ -n "$script_pid" ]; then
    for pid in $(ps -o pid= -s "$script_pid" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  fi
  rm -rf "$work"
}
trap finish EXIT

# A player's own setting, which no start may lose, and the client's language.
mkdir -p "$work/game"
"$build_dir/Bin/Rel/qor-dev-settings" "$work/game/config.qor" PlayerNote=str:kept-by-every-start \
  Language=str:CHS || fail "cannot write the player's settings"

# Its own session, so that what it leaves behind can be found; SIGINT at its default (a
# background job's would be ignored, and a shell keeps an ignored signal ignored); no
# display, so that it starts (and must end) its own.
env -u DISPLAY --default-signal=INT QOR_RUN_NO_BUILD=1 QOR_BUILD_DIR="$build_dir" QOR_INSTALL_DIR="$work/game" \
  QOR_RUN_DIR="$work/run" QOR_NONINTERACTIVE=1 ALSOFT_DRIVERS=null XDG_RUNTIME_DIR="$work" \
  setsid "$source_root/Tools/run-client.sh" >"$work/out.log" 2>&1 &
script_pid=$!

client=""
for _ in $(seq 1800); do
  if grep -q "First frame Ok." "$work/game/Kest.log" 2>/dev/null; then
    for exe in /proc/[0-9]*/exe; do
      if [ "$(readlink "$exe" 2>/dev/null)" = "$work/game/Bin/Rel/qor" ]; then
        client=${exe#/proc/}
        client=${client%/exe}
      fi
    done
    [ -n "$client" ] && break
  fi
  kill -0 "$script_pid" 2>/dev/null || fail "the run command ended by itself"
  sleep 0.1
done
[ -n "$client" ] || fail "no client drew its first frame from $work/game within 3 minutes"
grep -q "^Game server 127\.0\.0\.1:[0-9]* playing .* in CHS " "$work/out.log" ||
  fail "the world does not speak the client's language (CHS)"
[ -f "$work/game/Data/UI/schemes/Skined.scheme" ] || fail "the installation was not brought up to date"
display_pid=$(sed -n 's/^Display :[0-9]* (Xvfb pid \([0-9]*\))$/\1/p' "$work/out.log")
[ -n "$display_pid" ] || fail "the run command named no display of its own"
saved_before=$(stat -c %Y.%s "$work/game/config.qor")

kill -INT "$script_pid"
for _ in $(seq 600); do
  kill -0 "$script_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$script_pid" 2>/dev/null && fail "the run command did not end within a minute of SIGINT"
wait "$script_pid"
left=$(ps -o pid=,args= -s "$script_pid")
[ -z "$left" ] || fail "left running: $left"
kill -0 "$display_pid" 2>/dev/null && fail "its display (Xvfb $display_pid) is still running"
kill -0 "$client" 2>/dev/null && fail "the client $client is still running"

# The client wrote its settings on the way out, and the player's own and the run's are in them.
[ "$(stat -c %Y.%s "$work/game/config.qor")" != "$saved_before" ] || fail "the client did not save its settings"
settings=$(tr '|' '\n' <"$work/game/config.qor")
for key in PlayerNote GameServerPort PassportServer; do
  grep -qx "$key" <<<"$settings" || fail "config.qor lost $key: $(cat "$work/game/config.qor")"
done
grep -q "Stopping" "$work/out.log" || fail "the run command did not say it was stopping"
echo "PASSED: client $client ended with the run command; settings kept"
