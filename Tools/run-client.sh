#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the client, under a private Xvfb
# when no display is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}
"$root/Tools/setup-deps.sh"
QOR_BUILD_DIR=$build_dir "$root/Tools/build.sh"
client="$build_dir/Bin/Rel/Qor"
if [ ! -x "$client" ]; then
  echo "Built the libraries into $build_dir; the client program is not part of this build yet."
  exit 0
fi
cd "$build_dir/Bin/Rel"
exec "$root/Tools/with-display.sh" "$client" "$@"
