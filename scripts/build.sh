#!/usr/bin/env bash
# Configures and builds into a build folder. Usage: scripts/build.sh DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
# The compiler cache (when there is one) names files relative to the checkout,
# so two clones of the same sources share what it keeps.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Warnings fail the build here as on CI: one set of flags, so that the
# compiler cache serves both.
cmake -S . -B "$dir" -DSONDREL_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
