#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the game as a player meets it, on
# this machine alone, under a private Xvfb when no display is set. On 127.0.0.1 only it
# starts the test game server (playing $QOR_WORLD_SCRIPT, by default the demo world), the
# passport service over HTTPS with a CA made for this run (its pages for the in-game browser
# over plain HTTP too), the social service and the content site (the update page, the game's
# home page, the update lists and the build's installation published by qor-demo-site).
# The starter "QorGame" of an installation folder under the build folder (empty at the
# first start) then starts the updater, which brings the installation up to date from the
# content site and starts the client with the update page. A later start reuses the
# installation and the player's settings. The demo world speaks the client's language: the
# one the settings keep, or else the user's (LANG=zh_CN.UTF-8 starts both in Chinese).
#
#   Tools/run-client.sh [--server HOST:PORT]
#
# --server points the client at another game server (no local one is started then).
# Ctrl+C ends everything this command started; the client saves its settings on the way
# out. QOR_INSTALL_DIR and QOR_RUN_DIR name other folders for the installation and the
# logs; QOR_RUN_NO_BUILD=1 starts what was built without building first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}

usage() {
  echo "usage: $0 [--server HOST:PORT]"
  echo "  --server  the game server the client talks to (default: a local test game server)"
}
server=""
while [ "$#" -gt 0 ]; do
  case $1 in
    --server) [ "$#" -ge 2 ] || { usage >&2; exit 2; }; server=$2; shift 2 ;;
    --server=*) server=${1#--server=}; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if [ -n "$server" ]; then
  server_host=${server%:*}
  server_port=${server##*:}
  # The host and port go into the settings and the update page's address as they stand.
  if [ "$server_host" = "$server" ] || ! [[ $server_port =~ ^[0-9]{1,5}$ ]] || [ "$server_port" -lt 1 ] ||
    [ "$server_port" -gt 65535 ] || ! [[ $server_host =~ ^[A-Za-z0-9.-]+$ ]]; then
    echo "run-client: --server wants HOST:PORT, not '$server'" >&2
    exit 2
  fi
fi

if [ "${QOR_RUN_NO_BUILD:-}" != 1 ]; then
  "$root/Tools/setup-deps.sh"
  # Only the client, what a player installs, its servers and what they need; the test
  # command builds the rest in the same configuration.
  QOR_BUILD_DIR=$build_dir "$root/Tools/build.sh" DemoSiteUpdate DemoSiteReplay qor-test-game-server TestHttpServer \
    qor-dev-settings TestSocialService
fi
bin="$build_dir/Bin/Rel"
for program in "$build_dir/QorGame" "$bin/Launcher" "$bin/qor" "$build_dir/site/update/update.lst.7z"; do
  if [ ! -e "$program" ]; then
    echo "run-client: $program was not built into $build_dir." >&2
    exit 1
  fi
done

run=${QOR_RUN_DIR:-$build_dir/run}
install_dir=${QOR_INSTALL_DIR:-$build_dir/installation}
mkdir -p "$run"
pids=()
chain=""
display_pid=""
# Everything started here ends with this command: the chain's process group first (the
# client saves the player's settings on SIGINT, as when its window closes), then the
# peers, then the private display the client drew on.
stop_chain() {
  [ -n "$chain" ] || return 0
  kill -INT -- "-$chain" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 -- "-$chain" 2>/dev/null || break
    sleep 0.1 || true
  done
  kill -KILL -- "-$chain" 2>/dev/null || true
  chain=""
}
cleanup() {
  trap - INT TERM
  stop_chain
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$display_pid" ]; then
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
stopping=0
trap 'stopping=1' INT TERM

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

# The content site: the update page and lists, the installation's update under update/ and
# the demo world's replay under replay/.
"$bin/TestHttpServer" --root "$build_dir/site" >"$run/site.log" 2>&1 &
pids+=($!)
site=$(first_line "$run/site.log" '^http://127\.0\.0\.1:')

# The language the client starts in: the one its settings keep, or else the user's, as the
# client takes it from the locale. The demo world speaks Chinese to a client in Chinese and
# English to any other.
client_language() {
  local kept
  kept=$("$bin/qor-dev-settings" "$install_dir/config.qor" --get Language 2>/dev/null || true)
  if [ -z "$kept" ]; then
    local locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}
    locale=${locale%%[.@]*}
    case $locale in
      zh_CN | zh) kept=CHS ;;
    esac
  fi
  if [ "$kept" = CHS ]; then echo CHS; else echo ENG; fi
}

if [ -z "$server" ]; then
  world_script=${QOR_WORLD_SCRIPT:-$root/Tools/TestGameServer/scripts/demo-world.txt}
  language=$(client_language)
  # The world's battle material comes from the build's content; its replays from the content
  # site.
  "$bin/qor-test-game-server" --script "$world_script" --define "CONTENT=$build_dir/Content" \
    --define "REPLAY_SITE=$site/files/replay" --define "LANGUAGE=$language" >"$run/game-server.log" 2>&1 &
  pids+=($!)
  server_host=127.0.0.1
  server_port=$(first_line "$run/game-server.log" '^listening on 127\.0\.0\.1:' | sed 's/.*://')
  echo "Game server 127.0.0.1:$server_port playing $world_script in $language (log: $run/game-server.log)"
else
  echo "Game server $server_host:$server_port"
fi

# The passport's home (the in-game browser's main page) sends the browser on to the game's
# home page on the content site. The same host serves the game's wiki pages (the help of the
# tactics and the auction house), over the run's HTTPS as the game asks for them.
"$bin/TestHttpServer" --tls "$run/passport-ca" --passport ST-1-qor-demo --passport-home "$site/files/Home/index.html" \
  --wiki "$build_dir/site/wiki" >"$run/passport.log" 2>&1 &
pids+=($!)
passport=$(first_line "$run/passport.log" '^https://127\.0\.0\.1:' | sed 's|^https://||')
ca=$(first_line "$run/passport.log" '^CA ' | sed 's/^CA //')
# The game's browser trusts the passport's key itself (its digest), as the sign-on trusts
# the CA; nothing else changes in how the browser checks certificates.
passport_key=$(first_line "$run/passport.log" '^Key ' | sed 's/^Key //')
echo "Passport https://$passport (log: $run/passport.log)"

# The social service with the game's social page, which the game opens hidden.
"$bin/TestSocialService" "$root/Media/Web/social/game_interface.html" >"$run/social.log" 2>&1 &
pids+=($!)
social=$(first_line "$run/social.log" '^http://127\.0\.0\.1:')

update_page="$site/files/GameLauncher/index.html?server=$server_host:$server_port:https://127.0.0.1/qor"
update_page="$update_page&list=$site/files/lists/main.idx.7z&res=$site/files/res"
update_list="$site/files/update/update.lst.7z"
echo "Content site $site (log: $run/site.log); update list $update_list"

# A first start gets what a player downloads first, the starter and the updater; the
# updater fetches everything else. A later start keeps what is there: the starter and the
# updater update themselves through the list.
if [ ! -e "$install_dir/QorGame" ]; then
  mkdir -p "$install_dir/Bin/Rel"
  cp "$build_dir/QorGame" "$install_dir/QorGame"
  cp "$bin/Launcher" "$install_dir/Bin/Rel/Launcher"
  echo "New installation in $install_dir"
fi
# The addresses of this run's peers; every other setting of the player is kept.
"$bin/qor-dev-settings" "$install_dir/config.qor" \
  GameServerHost=str:$server_host "GameServerPort=int:$server_port" "SnsHost=str:$social" \
  "PassportServer=str:$passport" PassportScheme=str:https "PassportCAFile=str:$ca" \
  "WebTrustedKeys=str:$passport_key" \
  LoginService=str:https://127.0.0.1/qor SNSMODULE=str:GS "WikiHost=str:$passport"
printf '%s|%s\n' "$update_page" "$update_list" >"$install_dir/QorGame.cfg.part"
mv "$install_dir/QorGame.cfg.part" "$install_dir/QorGame.cfg"

if [ -z "${DISPLAY:-}" ]; then
  # Its own session, so a Ctrl+C meant for the game does not take the display away
  # before the client has saved.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  display_pid=$!
  number=""
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "run-client: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  echo "Display $DISPLAY (Xvfb pid $display_pid)"
fi

# The chain runs in a process group of its own (the starter's), which the updater and the
# client it starts stay in: Ctrl+C reaches them through it, and the run lasts while
# anything in it does.
echo "Starting $install_dir/QorGame (log: $run/client.log, settings: $install_dir/config.qor)"
set -m
"$install_dir/QorGame" </dev/null >"$run/client.log" 2>&1 &
chain=$!
set +m
wait "$chain" 2>/dev/null || true
while [ "$stopping" = 0 ] && kill -0 -- "-$chain" 2>/dev/null; do
  sleep 0.5 || true
done
if [ "$stopping" = 1 ]; then
  echo "Stopping"
fi
exit 0
