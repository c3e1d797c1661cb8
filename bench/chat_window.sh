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
rounds="${2:-7}"
cmake --build "$build" --target zolvar fake_llama_server >/dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
exec bash scripts/with-keyring.sh xvfb-run -a -s "-screen 0 1920x1200x24" node bench/chat_window_client.mjs "$build/src/shell/zolvar" \
  "$scratch/home" "$rounds" "$(pwd)/tests/fixtures/llama-server/pacing-2048.json"
