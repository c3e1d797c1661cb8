#!/usr/bin/env bash
# Runs the local API benchmarks (bench/api_chat.cpp): a long reply through
# /v1/chat against curl -N straight to the server in the same run, 64
# concurrent streams, and /v1/status latency while 8 streams run.
# Usage: bench/api_chat.sh [build-dir] [tokens] [rounds] [pace-us]
set -euo pipefail
build="${1:-build}"
tokens="${2:-5000}"
rounds="${3:-7}"
pace="${4:-0}"
cmake --build "$build" --target bench_api_chat >/dev/null
"$build/bench/bench_api_chat" "$tokens" "$rounds" "$pace"
