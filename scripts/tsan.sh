#!/usr/bin/env bash
# Installs what is missing, builds the test build with ThreadSanitizer into
# build-tsan/ and runs every test in it. Not part of CI: the build and the
# run take about twice as long as the sanitizer build CI runs.
# JOBS sets the parallel jobs (all cores by default); arguments go to ctest
# (for example -R <suite>).
set -euo pipefail
jobs="${JOBS:-$(nproc)}"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE= \
      -DQTR_TSAN=ON -DQTR_SANITIZE=OFF -DQTR_BUILD_TESTS=ON -DQTR_BUILD_BENCH=OFF
cmake --build build-tsan --parallel "$jobs"
export QT_QPA_PLATFORM=offscreen
cd build-tsan
# A report fails its suite (exit code 66); the suppressions come from the
# tests' environment (tests/tsan.supp).
ctest --output-on-failure --parallel "$jobs" "$@"
