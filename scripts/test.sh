#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan      ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

# The plain tree has the package's flags (scripts/build.sh): scripts/package.sh
# packages it once its tests have passed here. The sanitizer trees have only
# their own flags (the package's hardening would only get in their way).
dir=build opts=()
own=(-DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_SHARED_LINKER_FLAGS=
    -DCMAKE_MODULE_LINKER_FLAGS=)
case "${1:-}" in
--sanitize) dir=build-asan opts=(-DSONDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${own[@]}") ;;
--tsan) dir=build-tsan opts=(-DSONDREL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${own[@]}") ;;
"") ;;
*) echo "usage: scripts/test.sh [--sanitize|--tsan]" >&2; exit 2 ;;
esac
# The sanitizers' settings hold for the build too: it runs programs of its own
# (the icon painter, the test listing). Window tests run without a display.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# Leaks inside the system's D-Bus library are not ours; every other leak fails the run.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Qt's own libraries are not built with ThreadSanitizer: what happens inside
# them (its event queue has its own locks) is not ours to judge.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
rm -f "$dir/tests-passed"
scripts/build.sh "$dir" -DSONDREL_TESTS=ON "${opts[@]}"
# Four tests a core: most of them wait (on the turnaround's ticks, timers,
# programs they start) and use a third of a core each.
(cd "$dir" && ctest --output-on-failure -j "$(($(nproc) * 4))" --timeout 300)
# What scripts/package.sh looks for: every test passed on the programs as built now.
touch "$dir/tests-passed"
