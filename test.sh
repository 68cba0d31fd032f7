#!/usr/bin/env bash
# Installs what is missing, builds the test build into build-test/ with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
# Paths relative to the checkout, so that another clone of the same sources
# finds its objects in the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE= \
      -DQTR_SANITIZE=ON -DQTR_BUILD_TESTS=ON -DQTR_BUILD_BENCH=ON
cmake --build build-test --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
cd build-test
ctest --output-on-failure --parallel "$(nproc)" "$@"
