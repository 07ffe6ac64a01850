#!/usr/bin/env bash
# The test command: installs what is needed, builds everything (benchmarks included, so
# they cannot rot; they are not run), runs every test (the display tests under a private
# Xvfb), then builds every test program once more with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all again. Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QOR_BUILD_DIR:-$root/build}
"$root/Tools/setup-deps.sh"
QOR_BUILD_DIR=$build_dir "$root/Tools/build.sh"

# Nothing in a test run may wait for a person at a message box.
export QOR_NONINTERACTIVE=1

# A test that fails is run once more (its first failure stays in the output), so one rare
# timing failure on a loaded machine does not fail the run; a test that fails twice does.
run_ctest() {
  local rc=0
  "$root/Tools/with-display.sh" ctest --output-on-failure --parallel "$(nproc)" --timeout 300 \
    --repeat until-pass:2 || rc=$?
  [ "$rc" -eq 0 ] || print_failures
  return "$rc"
}

# A failure's output scrolls far up a long run, buried in the libraries' log lines: what
# tells why a test failed (the test's own failures, sanitizer reports, exceptions) and the
# end of its last attempt are printed again after ctest's summary.
print_failures() {
  local failed=Testing/Temporary/LastTestsFailed.log log=Testing/Temporary/LastTest.log name
  [ -f "$failed" ] && [ -f "$log" ] || return 0
  while IFS=: read -r _ name; do
    echo "==== Why $name failed ===="
    awk -v name="$name" '
      $0 ~ ("^[0-9]+/[0-9]+ Testing: " name "$") { keep = 1; n = 0; next }
      keep == 1 && /^Output:$/ { keep = 2; getline; next }
      keep == 2 && /^<end of output>$/ { keep = 0; last = n; for (i = 1; i <= n; i++) out[i] = buf[i]; next }
      keep == 2 { buf[++n] = $0 }
      END {
        shown = 0; report = 0
        for (i = 1; i <= last && shown < 120; i++) {
          line = out[i]
          if (line ~ /==[0-9]+==ERROR|LeakSanitizer|runtime error/) report = 40
          if (report > 0) { print line; shown++; report--; continue }
          if (line ~ /^\(Std\)|\(Error\)|\(Warn\)/) continue
          if (line ~ /Failure$|Expected|Which is|Value of|Actual:|\[  FAILED  \]|SUMMARY:|terminate called|what\(\):|C\+\+ exception/) {
            print line; shown++
          }
        }
        print "---- its last lines ----"
        for (i = (last > 15 ? last - 14 : 1); i <= last; i++) print out[i]
      }
    ' "$log"
  done <"$failed"
}

status=0
cd "$build_dir"
run_ctest || status=$?

if [ "${QOR_SKIP_SANITIZE:-0}" != 1 ]; then
  san_dir=${build_dir}-sanitize
  # A small disk cannot hold both trees. The plain tree's objects and test programs have
  # served their run, and a later build remakes them; the programs the run command starts
  # stay.
  used_kb=$(du -sk "$build_dir" | cut -f1)
  free_kb=$(df -Pk "$build_dir" | awk 'NR == 2 { print $4 }')
  if [ ! -f "$san_dir/CMakeCache.txt" ] && [ "$free_kb" -lt $((used_kb * 2)) ]; then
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
