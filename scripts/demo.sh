#!/usr/bin/env bash
# Sondrel without hardware: two virtual boards sharing one air channel
# (sondrel-air) and two consoles, each with its own profile whose COM1 is one
# of the boards. Type in one window, press SEND, read it in the other.
# Closing both consoles stops the boards.
#
# Usage: scripts/demo.sh [--xvfb] [--remote] [BUILD_DIR]
#   BUILD_DIR  the build folder, relative to the repository (default: build)
#   --xvfb     run on a virtual X display (xvfb-run), e.g. on a machine
#              without a desktop; stop it with Ctrl+C
#   --remote   the second board is served by ser2net on 127.0.0.1 and its
#              console reaches it as rfc2217://127.0.0.1:PORT, as it would a
#              board on another computer
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

die() {
    echo "demo: $*" >&2
    exit 1
}

xvfb=0 remote=0 build=build
for arg in "$@"; do
    case $arg in
    --xvfb) xvfb=1 ;;
    --remote) remote=1 ;;
    -h | --help)
        sed -n '2,13s/^# \{0,1\}//p' "$self"
        exit 0
        ;;
    -*) die "unknown option '$arg' (see --help)" ;;
    *) build=$arg ;;
    esac
done

air=$build/tools/sondrel-air
app=$build/app/sondrel
[ -x "$air" ] || die "$air is missing; build first (scripts/build.sh $build)"
[ -x "$app" ] || die "$app is missing; build the console first (scripts/build.sh $build, with Qt 6 installed)"

if [ "$xvfb" = 1 ] && [ -z "${SONDREL_DEMO_IN_XVFB:-}" ]; then
    command -v xvfb-run >/dev/null || die "--xvfb needs xvfb-run (Debian package xvfb)"
    export SONDREL_DEMO_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$self" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    die "no display: DISPLAY and WAYLAND_DISPLAY are not set. Run this from a desktop session, or add --xvfb to use a virtual display."
fi

# Everything started here is stopped, and every temporary folder removed, on
# any way out: consoles closed, Ctrl+C, SIGTERM or an error.
work=$(mktemp -d -t sondrel-demo.XXXXXX)
pids=()
cleanup() {
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The boards, in a private folder; wait until they are published.
"$air" --boards 2 --dir "$work/boards" >"$work/air.out" &
air_pid=$!
pids+=("$air_pid")
for _ in $(seq 100); do
    grep -qx ready "$work/air.out" && break
    kill -0 "$air_pid" 2>/dev/null || die "sondrel-air ended before it was ready"
    sleep 0.1
done
grep -qx ready "$work/air.out" || die "sondrel-air did not get ready"
cat "$work/air.out"

# --remote: board2 through ser2net at a free port. A pseudo-terminal has no
# RTS line, so ser2net could not confirm the console's RTS commands; the
# modem-line library built with the programs stands in for the line, so the
# remote console sends as fast as it would through a real server.
devices=("$work/boards/board1" "$work/boards/board2")
if [ "$remote" = 1 ]; then
    ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
    [ -x "$ser2net" ] || die "--remote needs ser2net (sudo apt-get install ser2net)"
    port=47100
    while grep -q "^ *[0-9]*: [0-9A-F]*:$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
        port=$((port + 1))
    done
    cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &board2
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$work/boards/board2,9600n81,local
  options:
    kickolduser: false
EOF
    shim=$build/tools/sondrel_modem_shim.so
    preload=()
    if [ -f "$shim" ]; then
        preload=(env "LD_PRELOAD=$(realpath "$shim")")
    else
        echo "demo: $shim is missing (build again): the server will not confirm RTS changes, and the remote console says so" >&2
    fi
    "${preload[@]}" "$ser2net" -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.out" 2>&1 &
    pids+=("$!")
    for _ in $(seq 50); do
        grep -q "^ *[0-9]*: 0100007F:$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp && break
        sleep 0.1
    done
    devices[1]="rfc2217://127.0.0.1:$port"
    echo "ser2net serves board2 at ${devices[1]}"
fi

consoles=()
for n in 1 2; do
    profile=$work/console$n.ini
    cat >"$profile" <<EOF
[Sondrel]
COM=COM1
BAUD=9600

[Ports]
COM1=${devices[$((n - 1))]}
EOF
    # Side by side rather than both centred on top of each other.
    "$app" --profile "$profile" --geometry "+$((20 + (n - 1) * 520))+20" &
    pids+=("$!")
    consoles+=("$!")
    echo "console $n: COM1 = ${devices[$((n - 1))]} (profile $profile)"
done

echo "Type Hi into the Text field of one console and press SEND; it shows in the other."
echo "Close both consoles (or press Ctrl+C here) to stop."
status=0
for pid in "${consoles[@]}"; do
    wait "$pid" || status=$?
done
exit "$status"
