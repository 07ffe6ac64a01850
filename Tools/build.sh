#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $QOR_BUILD_DIR) with every core. The run
# command and the test command share this one configuration (tests and benchmarks built,
# warnings as errors), so running one after the other rebuilds nothing that is current.
# Arguments name the targets to build; without any, everything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}
jobs=$(nproc)
options=(-DQOR_BUILD_TESTS=ON -DQOR_BUILD_BENCHMARKS=ON -DQOR_WERROR=ON)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build_dir" "${generator[@]}" "${options[@]}"
else
  cmake -S "$root" -B "$build_dir" "${options[@]}" >/dev/null
fi
targets=()
for t in "$@"; do
  targets+=(--target "$t")
done
cmake --build "$build_dir" --parallel "$jobs" "${targets[@]}"
