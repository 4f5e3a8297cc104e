#!/usr/bin/env bash
# Configures and builds into a build folder. Usage: scripts/build.sh DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B "$dir" -DSONDREL_WERROR=$werror "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
