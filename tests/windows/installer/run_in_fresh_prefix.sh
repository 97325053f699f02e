#!/usr/bin/env bash
# Runs the installer tests in a Wine prefix made anew for this run, so that nothing of an earlier
# install (the program, WinFsp's stand-in, registry entries) is there, with the service
# simulator on the development origin's port publishing the next release.
# Usage: run_in_fresh_prefix.sh PREFIX TEST_PROGRAM NEXT_INSTALLER NEXT_VERSION NODE
set -euo pipefail
prefix=$1 test_program=$2 next_installer=$3 next_version=$4 node=$5
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
export WINEPREFIX=$prefix

service_dir="$(mktemp -d)"
service=""
cleanup() {
    # Ends every process of this prefix (the installed program included) and its wine server.
    wineserver -k >/dev/null 2>&1 || true
    if [[ -n "$service" ]]; then kill "$service" 2>/dev/null || true; fi
    rm -rf "$service_dir"
}
trap cleanup EXIT

if [[ -d "$prefix" ]]; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
fi

# The development build's origin is https://localhost:8787.
"$node" "$root/tools/fake-service/server.mjs" 8787 "$service_dir/data" >"$service_dir/origin" \
    2>"$service_dir/log" &
service=$!
for _ in $(seq 100); do
    [[ -s "$service_dir/origin" ]] && break
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
done
if [[ "$(head -n 1 "$service_dir/origin")" != "https://localhost:8787" ]]; then
    echo "the service simulator did not start on port 8787 (is the port in use?):" >&2
    cat "$service_dir/log" >&2
    exit 1
fi
curl -fsS --cacert "$root/tools/fake-service/dev-tls/dev-ca.pem" \
    -H 'content-type: application/json' \
    -d "{\"version\":\"$next_version\",\"installerPath\":\"$next_installer\"}" \
    https://localhost:8787/_control/release >/dev/null

started=$(date +%s)
# wine-run makes the prefix (about 20 s) before it runs the tests.
"$root/cmake/wine-run" "$prefix" "$test_program" </dev/null
echo "installer tests: $(($(date +%s) - started)) s with the new prefix"
# Kept after a failure, to look into; some 700 MB otherwise.
wineserver -k >/dev/null 2>&1 || true
rm -rf "$prefix"
