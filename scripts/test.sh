#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

dir=build opts=()
if [ "${1:-}" = --sanitize ]; then
    dir=build-asan opts=(-DSONDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
scripts/build.sh "$dir" -DSONDREL_TESTS=ON "${opts[@]}"

# Window tests run without a display.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300
