#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sondrel.
#   scripts/run.sh           two consoles talking over two virtual boards (no hardware needed)
#   scripts/run.sh --xvfb    the same on a virtual display (no desktop needed)
#   scripts/run.sh --real [OPTION]...
#                            one console on your own profile and real boards;
#                            the options go to sondrel (see sondrel --help)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh build -DSONDREL_TESTS=OFF
if [ "${1:-}" = --real ]; then
    shift
    exec build/app/sondrel "$@"
fi
exec scripts/demo.sh build "$@"
