#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the client, under a private Xvfb
# when no display is set. Beside it run, on 127.0.0.1 only, the test game server playing
# the login script and the passport service over HTTPS with a CA made for this run; the
# client's settings are pointed at both. Log in with any account and password ("wrong"
# is refused).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}
"$root/Tools/setup-deps.sh"
# Only the client, its servers and what they need; the test command builds the rest in the
# same configuration.
QOR_BUILD_DIR=$build_dir "$root/Tools/build.sh" Qor qor-test-game-server TestHttpServer qor-dev-settings \
  TestSocialService
bin="$build_dir/Bin/Rel"
client="$bin/qor"
if [ ! -x "$client" ]; then
  echo "Built the libraries into $build_dir, but not the client program $client."
  exit 1
fi

run="$build_dir/run"
mkdir -p "$run"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# The first line of a server's output that matches, within 20 seconds.
first_line() {
  local file=$1 pattern=$2 line
  for _ in $(seq 200); do
    line=$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  echo "run-client: no '$pattern' in $file" >&2
  return 1
}

"$bin/qor-test-game-server" --script "$root/Tools/TestGameServer/scripts/login.txt" >"$run/game-server.log" 2>&1 &
pids+=($!)
game_port=$(first_line "$run/game-server.log" '^listening on 127\.0\.0\.1:' | sed 's/.*://')

"$bin/TestHttpServer" --tls "$run/passport-ca" --passport ST-1-qor-demo >"$run/passport.log" 2>&1 &
pids+=($!)
passport=$(first_line "$run/passport.log" '^https://127\.0\.0\.1:' | sed 's|^https://||')
ca=$(first_line "$run/passport.log" '^CA ' | sed 's/^CA //')

# The social service with the game's social page, which the game opens hidden.
"$bin/TestSocialService" "$root/Media/Web/social/game_interface.html" >"$run/social.log" 2>&1 &
pids+=($!)
social=$(first_line "$run/social.log" '^http://127\.0\.0\.1:')

"$bin/qor-dev-settings" "$build_dir/config.qor" \
  GameServerHost=str:127.0.0.1 "GameServerPort=int:$game_port" "SnsHost=str:$social" \
  "PassportServer=str:$passport" PassportScheme=str:https "PassportCAFile=str:$ca" \
  LoginService=str:https://127.0.0.1/qor
echo "Game server 127.0.0.1:$game_port (log: $run/game-server.log), passport https://$passport (log: $run/passport.log)"

# The game's update page and lists, as the game's site would serve them; the page's address
# names the server and the lists.
"$bin/TestHttpServer" --root "$build_dir/site" >"$run/update-site.log" 2>&1 &
pids+=($!)
site=$(first_line "$run/update-site.log" '^http://127\.0\.0\.1:')
update_page="$site/files/GameLauncher/index.html?server=127.0.0.1:$game_port:https://127.0.0.1/qor"
update_page="$update_page&list=$site/files/lists/main.idx.7z&res=$site/files/res"
echo "Update page $update_page"

# Without arguments the client starts in its start-page form with the update page: once
# the lists are current its start button leads through the splash to the login screen. It runs until its window is closed; Ctrl+C
# closes it the same way (settings are saved).
if [ "$#" -eq 0 ]; then
  set -- "$update_page"
fi
cd "$bin"
echo "Starting $client $* (log: $build_dir/Kest.log, settings: $build_dir/config.qor)"
"$root/Tools/with-display.sh" "$client" "$@"
