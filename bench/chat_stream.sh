#!/usr/bin/env bash
# Runs the streamed-chat benchmark: a 5,000-token reply read through
# send_chat_message and by curl -N in alternating rounds of the same run.
# Usage: bench/chat_stream.sh [build-dir] [tokens] [rounds]
set -euo pipefail
build="${1:-build}"
tokens="${2:-5000}"
rounds="${3:-7}"
cmake --build "$build" --target bench_chat_stream >/dev/null
"$build/bench/bench_chat_stream" "$tokens" "$rounds"
