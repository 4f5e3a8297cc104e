#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
scripts/deps.sh test
CXX=clang++ scripts/build.sh build-fuzz -DSONDREL_FUZZ=ON -DSONDREL_GUI=OFF -DSONDREL_TESTS=OFF
for t in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$t" ] || continue
    echo "== $t for ${secs}s"
    "$t" -max_total_time="$secs" -max_len=256 -print_final_stats=1 2>&1 | tail -n 5
done
