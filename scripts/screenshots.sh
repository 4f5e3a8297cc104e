#!/usr/bin/env bash
# Saves a PNG of each console window (main, setup, info, about), drawn
# offscreen, into a folder (default ./shots).
#   scripts/screenshots.sh [folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-shots}")"
build="$root/build"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target sondrel-shots -j "$(nproc)"
QT_QPA_PLATFORM=offscreen "$build/tests/console/sondrel-shots" "$out"
