#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite:
#   - a testing build (build-test/) with all suites: core, application,
#     secret store, page tests in Chromium, end to end under Xvfb and under
#     a headless Wayland compositor (weston) at scale 1 and 2;
#   - the core and application tests again with AddressSanitizer and
#     UndefinedBehaviorSanitizer (build-asan/);
#   - the concurrent command stress with ThreadSanitizer (build-tsan/);
#   - each fuzz target for a short while, built with clang (build-fuzz/).
# Starts every service the tests need (Xvfb, weston, session buses, an unlocked
# gnome-keyring, local servers on 127.0.0.1) and stops them afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

jobs="$(nproc)"
cmake -S . -B build-test -DCORVANE_TESTING_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$jobs"

cmake -S . -B build-asan -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_GUI=OFF \
  -DCORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs" --target core_tests app_tests api_tests

# Only what the stress needs: ThreadSanitizer slows everything it builds.
cmake -S . -B build-tsan -DCORVANE_TSAN=ON -DCORVANE_BUILD_GUI=OFF \
  -DCORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j"$jobs" --target stress_tests

cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVANE_FUZZ=ON -DCORVANE_BUILD_GUI=OFF -DCORVANE_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$jobs" --target corvane_fuzz_targets

status=0
bash scripts/with-display.sh ctest --test-dir build-test --output-on-failure -j2 || status=1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L '^(core|app|api)$' --output-on-failure -j2 || status=1
ctest --test-dir build-tsan -L '^stress$' --output-on-failure || status=1
ctest --test-dir build-fuzz -L '^fuzz$' --output-on-failure -j2 || status=1
exit "$status"
