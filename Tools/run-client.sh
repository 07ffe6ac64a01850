#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the client, under a private Xvfb
# when no display is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}
"$root/Tools/setup-deps.sh"
# Only the client and what it starts; the test command builds the rest in the same
# configuration.
QOR_BUILD_DIR=$build_dir "$root/Tools/build.sh" Qor
client="$build_dir/Bin/Rel/qor"
if [ ! -x "$client" ]; then
  echo "Built the libraries into $build_dir, but not the client program $client."
  exit 1
fi
# Without arguments the client starts in its start-page form with an empty page. It runs
# until its window is closed; Ctrl+C closes it the same way (settings are saved).
if [ "$#" -eq 0 ]; then
  set -- about:blank
fi
cd "$build_dir/Bin/Rel"
echo "Starting $client $* (log: $build_dir/Kest.log, settings: $build_dir/config.qor)"
exec "$root/Tools/with-display.sh" "$client" "$@"
