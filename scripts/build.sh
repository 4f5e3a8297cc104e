#!/usr/bin/env bash
# Configures and builds into a build folder. Usage: scripts/build.sh DIR [cmake options...]
#
# Every tree is built with the Debian package's flags (dpkg-buildflags: -O2
# with debug information and Debian's hardening) and warnings as errors: one
# set of flags, so that the tree scripts/test.sh tests is the one
# scripts/package.sh packages, and the compiler cache serves a developer's
# trees and CI's alike (without dpkg-buildflags, CMake's own flags for the
# build type). Options given after DIR come last and win (the
# sanitizer trees of scripts/test.sh set flags of their own).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
# The compiler cache (when there is one) names files relative to the checkout,
# so two clones of the same sources share what it keeps.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
flags=()
if command -v dpkg-buildflags >/dev/null; then
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    flags=(
        "-DCMAKE_C_FLAGS=$cppflags $(dpkg-buildflags --get CFLAGS)"
        "-DCMAKE_CXX_FLAGS=$cppflags $(dpkg-buildflags --get CXXFLAGS)"
        "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
        "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags"
        "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags"
    )
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_WERROR=ON "${flags[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
