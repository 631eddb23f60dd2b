#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests once more
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-layers.sh
jobs=$(nproc)

# Line tables are all a failing test needs (file and line in stack traces);
# full debug info would cost a fifth of the compile time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_DEBUG_LINES_ONLY=ON -DTAVRIN_UNITY=ON >/dev/null
cmake --build build -j "$jobs"

# The sanitizer build leaves the front end out: the unit tests need no page.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_UI=OFF \
  -DTAVRIN_DEBUG_LINES_ONLY=ON -DTAVRIN_UNITY=ON >/dev/null
cmake --build build-asan -j "$jobs" --target tavrin_tests
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ./build-asan/tests/tavrin_tests --gtest_brief=1

echo "== all tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
