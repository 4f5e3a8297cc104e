#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sondrel.
#   scripts/run.sh           two consoles talking over two virtual boards (no hardware needed)
#   scripts/run.sh --real    one console on your own profile and real boards
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh build -DSONDREL_TESTS=OFF
if [ "${1:-}" = --real ]; then
    exec build/app/sondrel
fi
exec scripts/demo.sh build "$@"
