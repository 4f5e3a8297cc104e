#!/usr/bin/env bash
# The link test at lab scale on one machine, run by hand (it is no part of the
# test suite: a large lab takes many minutes). sondrel-air makes the boards;
# ser2net serves them over RFC 2217 on 127.0.0.1, PER_SERVER boards a server,
# with the modem-line library preloaded so RTS changes are confirmed as on a
# real board; sondrel-linktest runs all-to-all over every port. Mid-run one
# server is killed and started again, and another is stopped for a while:
# its clients then see what a network cut shows them (no answers, no reset).
# At the end every round of every pair is checked to add up, and the cost is
# printed (CPU per board-second, peak memory). The air writes what became of
# every frame at each board to air-report.txt beside the link test's reports.
#
# With --local there are no servers and no faults: the link test opens the
# boards' pseudo-terminals directly, which measures its own cost per board.
#
# Usage: scripts/lab.sh [options]
#   --boards N        boards (default 64; sondrel-air makes up to 1024)
#   --per-server N    boards a server serves (default 16)
#   --count N         messages per board (default 3)
#   --baud B          rate of the air and the ports (default 115200)
#   --local           no servers, no faults: the pseudo-terminals directly
#   --drop P, --corrupt P   bytes lost or changed on the air (sondrel-air's)
#   --no-faults       servers, but no kill and no cut
#   --kill-at S       seconds into the run the first server is killed (default:
#                     a third of the run as estimated), started again
#                     --kill-for S later (default 10)
#   --cut-at S        seconds into the run the last server is stopped (default:
#                     half the run), and let go --cut-for S later (default 20)
#   --out DIR         where the reports go (default: a new folder under /tmp)
#   --build DIR       the build folder (default build)
# The figures and the files are in the output folder: summary.txt (what the
# terminal shows), table.txt, r.json, r.csv, r.png and r.svg, time.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

boards=64 perServer=16 count=3 baud=115200 local=0 faults=1 out="" build=build airFaults=()
killAt="" killFor=10 cutAt="" cutFor=20
while [ $# -gt 0 ]; do
    case "$1" in
    --boards) boards=$2; shift ;;
    --per-server) perServer=$2; shift ;;
    --count) count=$2; shift ;;
    --baud) baud=$2; shift ;;
    --local) local=1 ;;
    --drop | --corrupt) airFaults+=("$1" "$2"); shift ;;
    --no-faults) faults=0 ;;
    --kill-at) killAt=$2; shift ;;
    --kill-for) killFor=$2; shift ;;
    --cut-at) cutAt=$2; shift ;;
    --cut-for) cutFor=$2; shift ;;
    --out) out=$2; shift ;;
    --build) build=$2; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "lab: unknown option $1 (see scripts/lab.sh --help)" >&2; exit 2 ;;
    esac
    shift
done

die() { echo "lab: $*" >&2; exit 1; }
air=$build/tools/sondrel-air
linktest=$build/tools/linktest/sondrel-linktest
shim=$build/tools/sondrel_modem_shim.so
[ -x "$air" ] && [ -x "$linktest" ] || die "build first: scripts/build.sh $build"
[ -n "$out" ] || out=$(mktemp -d /tmp/sondrel-lab.XXXXXX)
mkdir -p "$out"
out=$(realpath "$out")
servers=$(((boards + perServer - 1) / perServer))
if [ "$local" = 0 ]; then
    ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
    [ -x "$ser2net" ] || die "ser2net is missing (scripts/deps.sh test installs it); or use --local"
    [ -f "$shim" ] || die "$shim is missing: build the target sondrel_modem_shim"
fi
# Two descriptors a port and more: as many as the hard limit allows.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

pids=()
cleanup() {
    # A server started again in the background wrote its pid down.
    [ -f "$out/servers.pids" ] && while read -r pid; do pids+=("$pid"); done <"$out/servers.pids"
    for pid in "${pids[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The boards.
"$air" --boards "$boards" --baud "$baud" --dir "$out/air" --report "$out/air-report.txt" \
    "${airFaults[@]}" >"$out/air.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^ready' "$out/air.log" && break; sleep 0.1; done
grep -q '^ready' "$out/air.log" || die "sondrel-air did not start: $(cat "$out/air.log")"

# The servers: one ser2net each, its boards at ports base+0, base+1, ...
base=$((20000 + RANDOM % 20000))
ports=()
startServer() { # server number
    local s=$1 first=$(($1 * perServer)) yaml="$out/ser2net$1.yaml"
    local last=$((first + perServer - 1))
    [ "$last" -lt "$boards" ] || last=$((boards - 1))
    {
        echo "%YAML 1.1"
        echo "---"
        for b in $(seq "$first" "$last"); do
            echo "connection: &b$b"
            echo "  accepter: telnet(rfc2217),tcp,127.0.0.1,$((base + b))"
            echo "  connector: serialdev,$out/air/board$((b + 1)),${baud}n81,local"
            echo "  options:"
            echo "    kickolduser: false"
        done
    } >"$yaml"
    LD_PRELOAD=$(realpath "$shim") "$ser2net" -n -d -c "$yaml" -P "$out/ser2net$s.pid" \
        >"$out/ser2net$s.log" 2>&1 &
    serverPid[$s]=$!
    pids+=($!)
    echo $! >>"$out/servers.pids"
    # Listening once its last port is (state 0A in /proc/net/tcp).
    local hex
    hex=$(printf '0100007F:%04X 00000000:0000 0A' $((base + last)))
    for _ in $(seq 250); do grep -q "$hex" /proc/net/tcp && return 0; sleep 0.02; done
    die "ser2net $s does not listen (see $out/ser2net$s.log)"
}
declare -a serverPid
names=()
if [ "$local" = 1 ]; then
    for b in $(seq 1 "$boards"); do names+=("$out/air/board$b"); done
    faults=0
else
    for s in $(seq 0 $((servers - 1))); do startServer "$s"; done
    for b in $(seq 0 $((boards - 1))); do names+=("rfc2217://127.0.0.1:$((base + b))"); done
fi

# The faults, timed from the start of the run. A message takes about a
# turnaround and a tenth of a second on the ports; a third and a half of that.
estimate=$(awk -v n="$boards" -v c="$count" 'BEGIN { printf "%d", n * c * 0.12 }')
[ -n "$killAt" ] || killAt=$((estimate / 3 + 1))
[ -n "$cutAt" ] || cutAt=$((estimate / 2 + 1))
if [ "$faults" = 1 ]; then
    killed=0 cut=$((servers - 1))
    [ "$servers" -gt 1 ] || die "the faults need two servers at least (or --no-faults)"
    (
        sleep "$killAt"
        echo "lab: $(date -u +%T) killing server $killed (boards 1 to $perServer)" >&2
        kill -KILL "${serverPid[$killed]}"
        sleep "$killFor"
        echo "lab: $(date -u +%T) starting server $killed again" >&2
        startServer "$killed"
        wait
    ) &
    killer=$!
    (
        sleep "$cutAt"
        echo "lab: $(date -u +%T) server $cut silent for $cutFor s" >&2
        kill -STOP "${serverPid[$cut]}"
        sleep "$cutFor"
        kill -CONT "${serverPid[$cut]}"
        echo "lab: $(date -u +%T) server $cut answers again" >&2
    ) &
    cutter=$!
    pids+=("$killer" "$cutter")
fi

echo "lab: $boards boards$([ "$local" = 1 ] && echo ", local" || echo " on $servers servers"), $count messages each at $baud baud; reports in $out" >&2
status=0
/usr/bin/time -f '%e %U %S %M %w %c' -o "$out/time.txt" \
    "$linktest" --baud "$baud" --count "$count" --all "${names[@]}" \
    --json "$out/r.json" --csv "$out/r.csv" --plot "$out/r.png" --table "$out/table.txt" \
    >"$out/summary.txt" 2>"$out/errors.txt" &
timer=$!
# The link test's threads, at their most (looked at every half second).
maxThreads=0
while kill -0 "$timer" 2>/dev/null; do
    for pid in $(pgrep -P "$timer" 2>/dev/null); do
        n=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
        [ "${n:-0}" -gt "$maxThreads" ] && maxThreads=$n
    done
    sleep 0.5
done
wait "$timer" || status=$?
cat "$out/summary.txt"
echo "--- standard error (status $status), first 20 lines:"
head -20 "$out/errors.txt"
if [ "$faults" = 1 ]; then
    wait "$cutter" 2>/dev/null || true
fi

# Every round of every pair adds up; and the cost.
read -r elapsed user sys rss voluntary involuntary < <(tail -1 "$out/time.txt")
python3 - "$out/r.json" "$boards" "$count" "$elapsed" "$user" "$sys" "$rss" \
    "$(wc -l <"$out/summary.txt")" "$voluntary" "$involuntary" "$maxThreads" <<'EOF'
import json, sys
path, boards, count, elapsed, user, sys_, rss, lines, vol, invol, threads = sys.argv[1:]
r = json.load(open(path))
bad = 0
t = dict(rounds=0, sent=0, intact=0, damaged=0, late=0, lost=0, not_sent=0, not_heard=0)
for p in r["pairs"]:
    for k in t:
        t[k] += p[k]
    if (p["rounds"] != p["sent"] + p["not_sent"] + p["not_heard"]
            or p["sent"] != p["intact"] + p["damaged"] + p["late"] + p["lost"]
            or (not r["interrupted"] and p["rounds"] != int(count))):
        bad += 1
print(f"pairs {len(r['pairs'])}: " + ", ".join(f"{k} {v}" for k, v in t.items()))
print("every round accounted for:", "yes" if bad == 0 else f"NO ({bad} pairs do not add up)")
for b in r["boards"]:
    if b["outages"]:
        print(f"  {b['name']}: " + "; ".join(
            f"{o['cause']} {o['lost_s']:.1f}-" + (f"{o['back_s']:.1f} s" if o["back_s"] is not None else "end")
            for o in b["outages"]))
cpu = float(user) + float(sys_)
print(f"summary: {lines} lines; run {float(elapsed):.1f} s, CPU {cpu:.1f} s "
      f"(user {user}, system {sys_}), peak memory {int(rss) / 1024:.0f} MB")
print(f"CPU per board-second: {100 * cpu / (int(boards) * float(elapsed)):.4f} % of a core")
print(f"threads at most {threads}; context switches {vol} voluntary, {invol} involuntary")
sys.exit(1 if bad else 0)
EOF
