#!/usr/bin/env bash
# Memory of the window's processes over many replies in one window
# (bench/chat_memory_client.mjs): REPLIES replies of TOKENS pieces of prose
# and code, or "1mb" for the million-character reply of chat_render.sh,
# each in a new conversation, from the llama-server stand-in of
# bench/long_reply_server.mjs. Prints the resident memory of the
# application's process and of each WebKit process after each reply, the
# peak while it streamed, and the growth per reply over the last half.
# Usage: bench/chat_memory.sh [build-dir] [tokens|1mb] [replies] [delay-ms]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash bench/lib/window_client.sh bench/chat_memory_client.mjs "${1:-build}/src/shell/zolvar" \
  "${2:-2000}" "${3:-21}" "${4:-1}"
