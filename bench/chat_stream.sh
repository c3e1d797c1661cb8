#!/usr/bin/env bash
# Runs the streamed-chat benchmark: a 5,000-token reply read through
# send_chat_message and by curl -N in the same run.
# Usage: bench/chat_stream.sh [build-dir] [tokens]
set -euo pipefail
build="${1:-build}"
tokens="${2:-5000}"
cmake --build "$build" --target bench_chat_stream >/dev/null
"$build/bench/bench_chat_stream" "$tokens"
