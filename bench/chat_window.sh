#!/usr/bin/env bash
# Streamed chat through the real window at the real server's pace: a
# 2,048-token reply from the fake llama-server replaying the recorded chunk
# times (tests/fixtures/llama-server/pacing-2048.json), sent from the chat
# screen and timed until the stored reply is painted, against `curl -N` on
# the same paced fake in alternating rounds of one run; idle, then beside
# one busy process. Under Xvfb, driven by WebKitWebDriver, with a keyring
# of its own for the session's tokens.
# Usage: bench/chat_window.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
cmake --build "$build" --target zolvar fake_llama_server >/dev/null
exec bash bench/lib/window_client.sh bench/chat_window_client.mjs "$build/src/shell/zolvar" \
  "${2:-7}" "$(pwd)/tests/fixtures/llama-server/pacing-2048.json"
