#!/usr/bin/env bash
# Instructions the bridge spends on one small request, counted by callgrind, so that the figure
# does not move with the machine's load. The bridge (`tarvo-devtool ponte`) runs under callgrind
# in front of `ponte-bench upstream`; curl sends WARM small GETs through it on one connection, and
# again WARM + N: the difference over N is the cost of one request on a kept-alive connection
# (relay, signing, the upstream client), start-up and the first connection left out. Then the
# bridge runs natively for 10 × N requests after WARM, and its minor page faults and CPU time
# (/proc/PID/stat, every thread) over those requests are shown per request.
#
# Usage: bench/ponte_instructions.sh PATH/TO/tarvo-devtool PATH/TO/ponte-bench [N] [WARM]
set -euo pipefail

devtool=$(realpath "$1")
bench=$(realpath "$2")
n=${3:-200}
warm=${4:-20}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

"$bench" upstream 1048576 1048576 >"$work/upstream" &
pids+=($!)
until [[ -s "$work/upstream" ]]; do sleep 0.1; done
read -r up_port <"$work/upstream"

# Total instructions of one bridge run that answered $1 small GETs.
count() {
    local requests=$1 out="$work/callgrind.$1"
    coproc BRIDGE {
        TARVO_SECRET_ACCESS_KEY=bench-secret exec valgrind --tool=callgrind -q \
            --callgrind-out-file="$out" "$devtool" ponte \
            "http://127.0.0.1:$up_port/api/files/s3" AKIDBENCH
    }
    local pid=$BRIDGE_PID url secret
    read -r url <&"${BRIDGE[0]}"
    read -r secret <&"${BRIDGE[0]}"
    url=${url#url	}
    secret=${secret#secret	}
    local urls=()
    for ((i = 0; i < requests; i++)); do urls+=("$url/arquivos/small"); done
    curl -sS --fail -H "X-Tarvo-Ponte: $secret" "${urls[@]}" >/dev/null
    # The bridge ends when its input closes.
    local input=${BRIDGE[1]}
    exec {input}>&-
    wait "$pid"
    sed -n 's/^summary: //p' "$out"
}

# Minor page faults and CPU ticks of a process, every thread.
faults_and_ticks() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo "${fields[7]} $((fields[11] + fields[12]))"
}

native() {
    local requests=$1
    coproc NATIVE {
        TARVO_SECRET_ACCESS_KEY=bench-secret exec "$devtool" ponte \
            "http://127.0.0.1:$up_port/api/files/s3" AKIDBENCH
    }
    local pid=$NATIVE_PID url secret
    read -r url <&"${NATIVE[0]}"
    read -r secret <&"${NATIVE[0]}"
    url=${url#url	}
    secret=${secret#secret	}
    local urls=()
    for ((i = 0; i < warm; i++)); do urls+=("$url/arquivos/small"); done
    curl -sS --fail -H "X-Tarvo-Ponte: $secret" "${urls[@]}" >/dev/null
    urls=()
    for ((i = 0; i < requests; i++)); do urls+=("$url/arquivos/small"); done
    local before after
    before=$(faults_and_ticks "$pid")
    curl -sS --fail -H "X-Tarvo-Ponte: $secret" "${urls[@]}" >/dev/null
    after=$(faults_and_ticks "$pid")
    local input=${NATIVE[1]}
    exec {input}>&-
    wait "$pid"
    local tick_hz
    tick_hz=$(getconf CLK_TCK)
    awk -v b="$before" -v a="$after" -v n="$requests" -v hz="$tick_hz" 'BEGIN {
        split(b, x, " "); split(a, y, " ");
        printf "native, %d requests: %.2f minor page faults and %.3f ms CPU per request\n",
            n, (y[1] - x[1]) / n, (y[2] - x[2]) * 1000 / hz / n }'
}

native $((10 * n))
base=$(count "$warm")
more=$(count $((warm + n)))
echo "instructions: $warm requests $base, $((warm + n)) requests $more"
echo "per small request: $(((more - base) / n))"
