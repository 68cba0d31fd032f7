#!/usr/bin/env bash
# Installs what is missing, builds the release build into build/ and starts
# the application.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQTR_BUILD_TESTS=OFF -DQTR_BUILD_BENCH=OFF
cmake --build build --parallel "$(nproc)" --target QTR_App_64
exec build/bin/QTR_App_64 "$@"
