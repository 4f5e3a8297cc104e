#!/usr/bin/env bash
# Installs the Debian packages Sondrel needs, skipping those already present.
# Usage: scripts/deps.sh [build|test|package]
#   test     adds the tools the test suite uses (lld links the tests faster)
#   package  adds, to those, the tools that build and check the Debian package
#            (it is built from the tested tree)
set -euo pipefail

want=(cmake g++ make pkg-config dpkg-dev qt6-base-dev qt6-svg-dev libgl-dev fonts-dejavu-core)
test=(googletest libgtest-dev libgmock-dev xvfb xauth clang clang-format libclang-rt-14-dev
    libbenchmark-dev ser2net ccache lld faketime)
case "${1:-build}" in
build) ;;
test) want+=("${test[@]}") ;;
package) want+=("${test[@]}" file lintian appstream desktop-file-utils man-db groff-base gzip) ;;
*)
    echo "usage: scripts/deps.sh [build|test|package]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Run as root or install sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
