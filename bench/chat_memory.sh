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
build="${1:-build}"
bin="$(realpath "$build/src/shell/zolvar")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
exec bash scripts/with-keyring.sh xvfb-run -a -s "-screen 0 1920x1200x24" node bench/chat_memory_client.mjs "$bin" \
  "$scratch/home" "${2:-2000}" "${3:-21}" "${4:-1}"
