#!/usr/bin/env bash
# Instructions the bridge spends on one small request, counted by callgrind, so that the figure
# does not move with the machine's load. The bridge (`tarvo-devtool ponte`) runs under callgrind
# in front of `ponte-bench upstream`; curl sends WARM small GETs through it on one connection, and
# again WARM + N: the difference over N is the cost of one request on a kept-alive connection
# (relay, signing, the upstream client), start-up and the first connection left out. Then the
# bridge runs natively for 10 × N requests after WARM, and its minor page faults and CPU time
# (/proc/PID/stat, every thread) over those requests are shown per request.
#
# KIND is what the small request is: "get" (the default), "put" (a 16-byte upload to a service
# that honours If-Match, so each goes with its condition in one round trip) or "put-head" (the
# same to a service that ignores conditions, so each upload is checked with a HEAD first).
#
# Usage: bench/ponte_instructions.sh PATH/TO/tarvo-devtool PATH/TO/ponte-bench [N] [WARM] [KIND]
set -euo pipefail

devtool=$(realpath "$1")
bench=$(realpath "$2")
n=${3:-200}
warm=${4:-20}
kind=${5:-get}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

upstream_mode=()
[[ $kind == put-head ]] && upstream_mode=(ignore-conditions)
printf '0123456789abcdef' >"$work/small.bin"
"$bench" upstream 1048576 1048576 "${upstream_mode[@]}" >"$work/upstream" &
pids+=($!)
until [[ -s "$work/upstream" ]]; do sleep 0.1; done
read -r up_port <"$work/upstream"

# $3 small requests of the chosen kind through the bridge at $1, on one connection.
send_small() {
    local url=$1 secret=$2 requests=$3 args=()
    for ((i = 0; i < requests; i++)); do
        if [[ $kind == get ]]; then
            args+=("$url/arquivos/small")
        else
            args+=(-T "$work/small.bin" "$url/arquivos/smallput")
        fi
    done
    curl -sS --fail -H "X-Tarvo-Ponte: $secret" "${args[@]}" >/dev/null
}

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
    send_small "$url" "$secret" "$requests"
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
    send_small "$url" "$secret" "$warm"
    local before after
    before=$(faults_and_ticks "$pid")
    send_small "$url" "$secret" "$requests"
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
