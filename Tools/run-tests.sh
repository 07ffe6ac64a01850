#!/usr/bin/env bash
# The test command: installs what is needed, builds everything (benchmarks included, so
# they cannot rot; they are not run), runs the tests (the display tests under a private
# Xvfb), then builds the unit, net and gui test programs once more with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them there. Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}
"$root/Tools/setup-deps.sh"
QOR_BUILD_DIR=$build_dir "$root/Tools/build.sh"

# Nothing in a test run may wait for a person at a message box.
export QOR_NONINTERACTIVE=1

# The display tests run on a pool of private X servers, one per test running at a time:
# CTest hands each such test a display of its own for as long as it runs (the resource
# "displays"), so tests side by side never share focus, pointer or clipboard, and no test
# pays for starting a server. Tools/with-display.sh points the test at its display.
pool_pids=()
stop_displays() {
  [ ${#pool_pids[@]} -eq 0 ] || kill "${pool_pids[@]}" 2>/dev/null || true
  pool_pids=()
}
trap stop_displays EXIT
# start_displays COUNT POOL_FILE: starts the pool and writes CTest's resource file for it.
start_displays() {
  local count=$1 pool_file=$2 dir i number ids=()
  dir=$(mktemp -d)
  for ((i = 0; i < count; i++)); do
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/$i" >/dev/null 2>&1 &
    pool_pids+=($!)
  done
  for ((i = 0; i < count; i++)); do
    for _ in $(seq 200); do
      [ -s "$dir/$i" ] && break
      sleep 0.1
    done
    read -r number <"$dir/$i" || { echo "run-tests: an Xvfb of the pool did not start" >&2; return 1; }
    ids+=("{\"id\": \"$number\", \"slots\": 1}")
  done
  rm -rf "$dir"
  local IFS=,
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": [%s]}]}\n' "${ids[*]}" >"$pool_file"
}

# run_ctest [CTEST ARGUMENTS...]: runs the build folder's tests side by side.
# A test that fails is run once more (its first failure stays in the output), so one rare
# timing failure on a loaded machine does not fail the run; a test that fails twice does.
# Either way the end of the output says which tests needed a second try, and why.
run_ctest() {
  local rc=0 jobs pool_file
  jobs=$(nproc)
  pool_file=$(mktemp)
  start_displays "$jobs" "$pool_file"
  ctest --output-on-failure --parallel "$jobs" --timeout 300 --repeat until-pass:2 \
    --resource-spec-file "$pool_file" "$@" || rc=$?
  stop_displays
  rm -f "$pool_file"
  print_retried
  [ "$rc" -eq 0 ] || print_failures
  return "$rc"
}

# why_failed NUMBER NAME: what tells why the last failed attempt of test NUMBER failed (its
# own failures, sanitizer reports, exceptions) and that attempt's last lines, from CTest's
# log (the output scrolls far up a long run, buried in the libraries' log lines).
why_failed() {
  awk -v number="$1" -v name="$2" '
    index($0, number "/") == 1 && substr($0, index($0, " Testing: ") + 10) == name &&
      $0 ~ /^[0-9]+\/[0-9]+ Testing: / { keep = 1; n = 0; next }
    keep == 1 && /^Output:$/ { keep = 2; getline; next }
    keep == 2 && /^<end of output>$/ { keep = 3; next }
    keep == 2 { buf[++n] = $0; next }
    keep == 3 && /^Test Passed\.$/ { keep = 0; next }
    keep == 3 && /^Test (Failed|Timeout)|^"/ {
      keep = 0; last = n; for (i = 1; i <= n; i++) out[i] = buf[i]; next
    }
    END {
      shown = 0; report = 0
      for (i = 1; i <= last && shown < 120; i++) {
        line = out[i]
        if (line ~ /==[0-9]+==ERROR|LeakSanitizer|runtime error/) report = 40
        if (report > 0) { print line; shown++; report--; continue }
        if (line ~ /^\(Std\)|\(Error\)|\(Warn\)/) continue
        if (line ~ /Failure$|Expected|Which is|Value of|Actual:|\[  FAILED  \]|SUMMARY:|terminate called|what\(\):|C\+\+ exception|FAILED:/) {
          print line; shown++
        }
      }
      print "---- its last lines ----"
      for (i = (last > 15 ? last - 14 : 1); i <= last; i++) print out[i]
    }
  ' Testing/Temporary/LastTest.log
}

print_failures() {
  local failed=Testing/Temporary/LastTestsFailed.log number name
  [ -f "$failed" ] && [ -f Testing/Temporary/LastTest.log ] || return 0
  while IFS=: read -r number name; do
    echo "==== Why $name failed ===="
    why_failed "$number" "$name"
  done <"$failed"
}

# Every test that failed and then passed on its second try: none may hide behind the retry.
print_retried() {
  local log=Testing/Temporary/LastTest.log retried number name
  [ -f "$log" ] || return 0
  # An attempt starts with "N/TOTAL Testing: NAME", N being the test's number; two tests of
  # two programs may share a name.
  retried=$(awk '
    /^[0-9]+\/[0-9]+ Testing: / {
      test = substr($0, 1, index($0, "/") - 1) " " substr($0, index($0, " Testing: ") + 10)
      tries[test]++; next
    }
    /^Test Passed\.$/ && tries[test] > 1 { print test }
  ' "$log")
  if [ -z "$retried" ]; then
    echo "No test needed a second try."
    return 0
  fi
  echo "These tests failed once and passed on their second try:"
  printf '%s\n' "$retried" | sed 's/^[0-9]* /  /'
  while read -r number name; do
    echo "==== Why $name failed at first ===="
    why_failed "$number" "$name"
  done <<<"$retried"
}

# A gui test runs once: in the sanitizer pass, which catches what a plain run catches (but
# for a fault that only the optimised build shows) and memory faults and undefined
# behaviour besides, at four times the cost. The plain pass runs them too only when that
# pass is left out.
sanitize=1
[ "${QOR_SKIP_SANITIZE:-0}" != 1 ] || sanitize=0
plain_args=()
[ "$sanitize" = 0 ] || plain_args=(--label-exclude '^gui$')

status=0
cd "$build_dir"
run_ctest "${plain_args[@]}" || status=$?

if [ "$sanitize" = 1 ]; then
  san_dir=${build_dir}-sanitize
  # A small disk cannot hold both trees: the sanitizer tree takes about 6 GB. The plain
  # tree's objects and test programs have served their run, and a later build remakes them;
  # the programs the run command starts stay.
  free_kb=$(df -Pk "$build_dir" | awk 'NR == 2 { print $4 }')
  if [ ! -f "$san_dir/CMakeCache.txt" ] && [ "$free_kb" -lt $((7 * 1024 * 1024)) ]; then
    echo "Only $((free_kb / 1024)) MiB free: removing the plain build's objects and test programs."
    find "$build_dir" -name '*.o' -delete
    rm -rf "$build_dir/tests"
  fi
  generator=()
  command -v ninja >/dev/null && [ ! -f "$san_dir/CMakeCache.txt" ] && generator=(-G Ninja)
  cmake -S "$root" -B "$san_dir" "${generator[@]}" -DQOR_BUILD_TESTS=ON -DQOR_BUILD_BENCHMARKS=OFF \
    -DQOR_SANITIZE=ON >/dev/null
  # Each sanitizer reads its own kind of lines of the one suppressions file; the build
  # needs them too, since listing a program's tests runs it.
  supp=$root/Tools/sanitizer-suppressions.txt
  asan_kinds='interceptor_name|interceptor_via_fun|interceptor_via_lib|odr_violation'
  grep -E '^leak:' "$supp" >"$san_dir/lsan.supp" || true
  grep -E "^($asan_kinds):" "$supp" >"$san_dir/asan.supp" || true
  grep -vE "^(#|\$|leak:|asan_flag:|($asan_kinds):)" "$supp" >"$san_dir/ubsan.supp" || true
  asan_flags=$(sed -n 's/^asan_flag://p' "$supp" | tr '\n' ':')
  export ASAN_OPTIONS="${asan_flags}detect_leaks=1:suppressions=$san_dir/asan.supp"
  export LSAN_OPTIONS="suppressions=$san_dir/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$san_dir/ubsan.supp"
  cmake --build "$san_dir" --parallel "$(nproc)"
  cd "$san_dir"
  run_ctest || status=$?
fi
exit $status
