#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests once more
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the whole suite.
# Each step prints its wall time and the CPU time it took; a summary ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
steps=()

# Sets $cpu to the CPU seconds (user and system) of the children this shell has
# waited for (`times` in this shell, not in a subshell, which has its own).
times_file=$(mktemp)
children_cpu() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); s += p[1] * 60 + p[2] } printf "%.1f", s }' "$times_file")
}

# step <name> <command…>: runs the command and notes its wall and CPU time.
step() {
  local name=$1
  shift
  local t0 c0 t1 c1 line
  local status=0
  t0=$(date +%s.%N)
  children_cpu
  c0=$cpu
  "$@" || status=$?
  t1=$(date +%s.%N)
  children_cpu
  c1=$cpu
  line=$(awk -v n="$name" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" \
    'BEGIN { printf "%-26s %7.1f s wall %8.1f s CPU", n, t1 - t0, c1 - c0 }')
  steps+=("$line")
  echo "== $line"
  return $status
}

summary() {
  rm -f "$times_file"
  echo "== steps (on $jobs cores; load $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '   %s\n' "${steps[@]}"
  # What failed, again at the end, where a reader of the output's tail finds it.
  if [ -s build/suite.log ] && grep -q '^The following tests FAILED:' build/suite.log; then
    echo "== failed in the suite:"
    awk '/^The following tests FAILED:/ { listed = 1; next } listed && /^[[:space:]]+[0-9]+ - /' build/suite.log
    # The lines of each failed test's output that say what went wrong (a browser
    # check's message, a unit test's failed expectation) and its last lines, so
    # that a failure on a machine that is gone can still be read.
    awk '
      function flush(  i, shown, tail) {
        if (!name) return
        while (n > 0 && lines[n] ~ /^[ \t]*$/) n--
        print "== " name ":"
        tail = n > 4 ? n - 3 : 1
        for (i = 1; i < tail && shown < 20; i++)
          if (lines[i] ~ /(^|[^A-Za-z])(Error|Failure|FAILED|FAIL|Expected|Received|Which is|timed out)/) { print "   " substr(lines[i], 1, 300); shown++ }
        for (i = tail; i <= n; i++) print "   " substr(lines[i], 1, 300)
        name = ""; n = 0
      }
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ {
        flush()
        if ($0 ~ /\*\*\*(Failed|Timeout|Exception)/) {
          name = $0
          sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
          sub(/ .*/, "", name)
        }
        next
      }
      name { lines[++n] = $0 }
      END { flush() }
    ' build/suite.log
  fi
  # Each test that failed under the sanitizers with what it said: a brief run
  # prints a failed test's expectations right before its FAILED line (its list
  # of failures at the end names it again, without a time). And what a
  # sanitizer itself reported.
  if [ -s build-asan/unit-tests.log ] &&
    grep -qh -e '^\[  FAILED  \] [^ ]*\.[^ ]* ([0-9]* ms)$' -e '^SUMMARY: [A-Za-z]*Sanitizer' -e 'runtime error:' \
      build-asan/unit-tests.log; then
    echo "== failed under the sanitizers:"
    awk '
      FNR == 1 { n = 0 }
      /^\[  FAILED  \] [^ ]+\.[^ ]+ \([0-9]+ ms\)$/ {
        print "== " $4 " (sanitizers):"
        from = 0
        for (i = 1; i <= n; i++) if (!from && lines[i] ~ /: Failure$/) from = i
        for (i = from ? from : n + 1; i <= n && i < from + 20; i++) print "   " substr(lines[i], 1, 300)
        n = 0
        next
      }
      /^\[ *(OK|RUN|PASSED|SKIPPED) *\]/ { n = 0; next }
      /^SUMMARY: [A-Za-z]+Sanitizer/ || /runtime error:/ { print "   " FILENAME ": " substr($0, 1, 300) }
      { lines[++n] = $0 }
    ' build-asan/unit-tests.log
  fi
  if [ -s build-asan/unit-tests.log ] && grep -q '^The following tests FAILED:' build-asan/unit-tests.log; then
    echo "== failed under the sanitizers (tests of the suite):"
    awk '/^The following tests FAILED:/ { listed = 1; next } listed && /^[[:space:]]+[0-9]+ - /' build-asan/unit-tests.log
  fi
}
trap summary EXIT

step "packages" bash scripts/install-deps.sh
step "layer check" bash scripts/check-layers.sh

# Line tables are all a failing test needs (file and line in stack traces);
# full debug info would cost a fifth of the compile time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_DEBUG_LINES_ONLY=ON -DTAVRIN_UNITY=ON >/dev/null
# The sanitizer build leaves the front end out: the unit tests need no page.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_UI=OFF \
  -DTAVRIN_DEBUG_LINES_ONLY=ON -DTAVRIN_UNITY=ON >/dev/null
step "build" cmake --build build -j "$jobs"

# The unit tests under the sanitizers, as the suite runs them (the same shards
# and the long tests each alone, longest first), on every core. The quarantine
# of freed memory is kept small: the kill tests start the instrumented
# executable hundreds of times and each start, with the default quarantine,
# spends most of its time handing fresh pages to memory freed long before; a
# use after free still shows among the last 16 MB freed.
sanitized_unit_tests() {
  ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0" \
    ctest --test-dir build-asan -L '^unit$' -j "$jobs" --output-on-failure >build-asan/unit-tests.log 2>&1
  local status=$?
  cat build-asan/unit-tests.log
  return $status
}

# The sanitizer build and its unit tests run beside the suite. The suite leaves
# the cores idle much of its time (its browser tests wait on pages), and the
# sanitizer build, at the lowest priority, takes only that time; once the suite
# is done it goes on at the normal priority. Their output follows the suite's.
sanitizer_side() {
  times_file=$(mktemp)  # this shell's own
  trap 'rm -f "$times_file"' EXIT
  step "sanitizer build" nice -n 19 cmake --build build-asan -j "$jobs" --target tavrin_tests
  echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  step "unit tests (sanitizers)" sanitized_unit_tests
}
rm -f build/suite.log build-asan/side.log build-asan/unit-tests.log
sanitizer_side >build-asan/side.log 2>&1 &
side=$!

echo "== all tests"
run_suite() {
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee build/suite.log
}
suite=0
step "all tests" run_suite || suite=$?
# The suite is done: the sanitizer build goes on at the normal priority. At the
# lowest it took only idle time, and on a machine whose cores other work keeps
# busy it would wait for hours (compilers it starts later inherit the priority).
raise_priority() {
  local pid
  renice -n 0 -p "$1" >/dev/null 2>&1 || true
  for pid in $(ps -o pid= --ppid "$1" 2>/dev/null); do raise_priority "$pid"; done
}
raise_priority "$side"
side_status=0
wait "$side" || side_status=$?
cat build-asan/side.log
while IFS= read -r line; do steps+=("${line#== }"); done < <(grep -E '^== .* s wall .* s CPU$' build-asan/side.log)
[ "$suite" = 0 ] && [ "$side_status" = 0 ]
