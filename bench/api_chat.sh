#!/usr/bin/env bash
# Runs the local API benchmarks (bench/api_chat.cpp): first a 2,048-token
# reply through /v1/chat against curl -N straight to the fake llama-server
# replaying the real server's recorded chunk times, idle and then beside one
# busy process (`yes > /dev/null`, ended afterwards); then, against the
# in-process stand-in, a long reply as fast as the loopback allows, 64
# concurrent streams, and /v1/status latency while 8 streams run.
# Usage: bench/api_chat.sh [build-dir] [tokens] [rounds] [pace-us]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
tokens="${2:-5000}"
rounds="${3:-7}"
pace="${4:-0}"
cmake --build "$build" --target bench_api_chat fake_llama_server >/dev/null
bench="$build/bench/bench_api_chat"
fake="$build/tests/fakes/fake_llama_server"
pacing="tests/fixtures/llama-server/pacing-2048.json"
echo "idle:"
"$bench" --paced "$fake" "$pacing" "$rounds"
yes >/dev/null &
busy=$!
trap 'kill "$busy" 2>/dev/null || true' EXIT
echo "beside one busy process:"
"$bench" --paced "$fake" "$pacing" "$rounds"
kill "$busy"
trap - EXIT
"$bench" "$tokens" "$rounds" "$pace"
