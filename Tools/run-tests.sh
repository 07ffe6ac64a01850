#!/usr/bin/env bash
# The test command: installs what is needed, builds everything, and runs every test
# (the display tests under a private Xvfb). Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}
"$root/Tools/setup-deps.sh"
QOR_BUILD_DIR=$build_dir "$root/Tools/build.sh" -DQOR_BUILD_TESTS=ON -DQOR_WERROR=ON

# Nothing in a test run may wait for a person at a message box.
export QOR_NONINTERACTIVE=1

status=0
cd "$build_dir"
# A test that fails is run once more (its first failure stays in the output), so one rare
# timing failure on a loaded machine does not fail the run; a test that fails twice does.
"$root/Tools/with-display.sh" ctest --output-on-failure --parallel "$(nproc)" --timeout 300 \
  --repeat until-pass:2 || status=$?

# The readers of outside input run once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; only the programs that test them are built there.
if [ "${QOR_SKIP_SANITIZE:-0}" != 1 ]; then
  san_dir=${build_dir}-sanitize
  generator=()
  command -v ninja >/dev/null && [ ! -f "$san_dir/CMakeCache.txt" ] && generator=(-G Ninja)
  cmake -S "$root" -B "$san_dir" "${generator[@]}" -DQOR_BUILD_TESTS=ON -DQOR_SANITIZE=ON >/dev/null
  cmake --build "$san_dir" --parallel "$(nproc)" --target qor_sanitize_tests
  cd "$san_dir"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$root/Tools/with-display.sh" ctest --output-on-failure --parallel "$(nproc)" --timeout 300 \
      --repeat until-pass:2 || status=$?
fi
exit $status
