#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (only they and the libraries they
# link) and runs each for a bounded time, starting from its seeds in
# tests/fuzz/corpus/<target>/ (inputs the tests use). The seeds are copied into
# a scratch folder first: what a run finds stays out of the repository.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
scripts/deps.sh test
# The compiler cache (when there is one) names files relative to the checkout.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Warnings fail the build here as everywhere.
CXX=clang++ cmake -S . -B build-fuzz -DSONDREL_FUZZ=ON -DSONDREL_GUI=OFF -DSONDREL_TESTS=OFF \
    -DSONDREL_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target sondrel_fuzz

scratch=$(mktemp -d -t sondrel-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# One target on its seeds; what it prints goes to its log in the scratch folder.
run() {
    local t=$1 name corpus
    name=$(basename "$t")
    corpus=$scratch/$name
    mkdir -p "$corpus"
    if [ -d "tests/fuzz/corpus/$name" ]; then
        cp tests/fuzz/corpus/"$name"/* "$corpus"/
    fi
    echo "== $t for ${secs}s ($(find "$corpus" -type f | wc -l) seeds)" >"$scratch/$name.log"
    "$t" "$corpus" -max_total_time="$secs" -max_len=256 -print_final_stats=1 >>"$scratch/$name.log" 2>&1
}

# As many targets at once as there are cores: each is one busy process, so
# each still has a core for its whole time.
targets=()
for t in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$t" ] && targets+=("$t")
done
declare -A pid
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
        wait -n || true
    done
    run "$t" &
    pid[$t]=$!
done
# Each target's report in turn: the last lines of a run that passed, all of
# one that found something.
failed=0
for t in "${targets[@]}"; do
    log=$scratch/$(basename "$t").log
    if wait "${pid[$t]}"; then
        head -n 1 "$log"
        tail -n 5 "$log"
    else
        cat "$log"
        echo "fuzz: $t failed" >&2
        failed=1
    fi
done
exit $failed
