#!/usr/bin/env bash
# Builds and runs one benchmark (docs/performance.md has the figures).
#
#   scripts/bench.sh [--no-pin] [--offscreen] NAME [benchmark options...]
#
#   receive   the console receiving framed 64-byte lines at 115200 line rate
#             (--display=text|hex --seconds=60 --tick-ms=5 --rate=11520, or --unpaced;
#             --remote: the board served by ser2net over RFC 2217)
#   log       one AppendToLog with an empty log and with a million lines
#             (--lines=1000000 --appends=2000 --display=text|hex --widget=log|qplaintextedit)
#   link      DecodeChunk and RenderRaw on 100-byte chunks (Google Benchmark options)
#   transmit  a send through the turnaround at 2400, 600 and 110 baud (Google Benchmark options)
#   remote    an RFC 2217 client against ser2net: RTS confirmations, the
#             turnaround's clock, every byte value, a stream at line rate
#             (--client=own|gensio --seconds=10 --toggles=200)
#   startup   start-up time and idle CPU of build-bench/app/sondrel
#             (--runs=5 --idle-seconds=20)
#   linktest  the link test's picture, summary and JSON of 16 to 1024 boards
#             all-to-all (Google Benchmark options; the run's own CPU per
#             board: scripts/lab.sh --local)
#   all       every one of them with its defaults, after a line about the machine
#
# The window benchmarks run under Xvfb with Qt's xcb platform (--offscreen:
# Qt's offscreen platform, no X server). receive and log run pinned to one
# CPU (taskset), which keeps the figures steady on a virtual machine where a
# wake-up across CPUs costs a lot and varies from minute to minute;
# --no-pin lets the threads run anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

pin=1 offscreen=0
while [ $# -gt 0 ]; do
    case $1 in
        --no-pin) pin=0; shift ;;
        --offscreen) offscreen=1; shift ;;
        *) break ;;
    esac
done
name=${1:-}
[ -n "$name" ] || { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
shift

dir=build-bench
cmake -S . -B "$dir" -DSONDREL_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target sondrel bench_receive bench_log bench_link bench_transmit bench_remote bench_linktest \
    $(grep -q '^XCB_FOUND:INTERNAL=1' "$dir/CMakeCache.txt" && echo bench_startup) >/dev/null

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

# Prefixes: the display to run on, and the CPU to stay on.
if [ "$offscreen" = 1 ]; then
    display=(env QT_QPA_PLATFORM=offscreen)
else
    display=(env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24")
fi
pinned=()
[ "$pin" = 1 ] && pinned=(taskset -c "$(($(nproc) - 1))")

run() {
    local what=$1; shift
    case $what in
        receive) "${display[@]}" "${pinned[@]}" "$dir/bench/bench_receive" "$@" ;;
        log) "${display[@]}" "${pinned[@]}" "$dir/bench/bench_log" "$@" ;;
        link) "$dir/bench/bench_link" "$@" ;;
        linktest) QT_QPA_PLATFORM=offscreen "$dir/bench/bench_linktest" "$@" ;;
        transmit) "$dir/bench/bench_transmit" "$@" ;;
        remote) "$dir/bench/bench_remote" "$@" ;;
        startup) "${display[@]}" "$dir/bench/bench_startup" --binary="$dir/app/sondrel" "$@" ;;
        *) echo "unknown benchmark: $what" >&2; exit 2 ;;
    esac
}

if [ "$name" = all ]; then
    echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(date -u '+%Y-%m-%d %H:%M UTC')"
    for b in "receive --display=text" "receive --display=hex" "receive --unpaced --seconds=20" \
             log "log --display=hex" link transmit startup; do
        echo; echo "== $b"
        # shellcheck disable=SC2086
        run $b
    done
else
    run "$name" "$@"
fi
