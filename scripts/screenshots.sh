#!/usr/bin/env bash
# Saves a PNG of each console window (main, also maximised, with its Send
# menu open, a repeat under way, with reception
# off and with the log's menu open; setup; info; about), drawn offscreen,
# into a folder (default ./shots):
# one subfolder for each look, light at 1x, 1.5x and 2x, dark at 1x and 2x.
# Each is drawn on one screen of 1280x800 layout pixels at its pixel density.
#   scripts/screenshots.sh [folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-shots}")"
build="$root/build"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target sondrel-shots -j "$(nproc)"
screens="$(mktemp -d)"
trap 'rm -rf "$screens"' EXIT
shots() { # folder scale [--dark]
  local config="$screens/$2.json"
  printf '{"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 800,
    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": %s}]}\n' "$2" >"$config"
  QT_QPA_PLATFORM="offscreen:configfile=$config" "$build/tests/console/sondrel-shots" "${@:3}" "$out/$1"
}
shots light-1x 1
shots light-1.5x 1.5
shots light-2x 2
shots dark-1x 1 --dark
shots dark-2x 2 --dark
