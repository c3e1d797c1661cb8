#!/usr/bin/env bash
# Streamed chat through the real window, under Xvfb, driven by
# WebKitWebDriver: a page listener on "chat-token", replies of 2,048 and
# 5,000 tokens from the fake llama-server streaming as fast as it can; the
# time from the send_chat_message call to its answer in the page against
# `curl -N` on the same fake and request, in alternating rounds of one run.
# Usage: bench/chat_window.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
rounds="${2:-7}"
cmake --build "$build" --target zolvar fake_llama_server >/dev/null
home="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
fake="$build/tests/fakes/fake_llama_server"
ports=()
for tokens in 2048 5000; do
  FAKE_LLAMA_TOKEN_COUNT="$tokens" FAKE_LLAMA_PORT_FILE="$home/port-$tokens" \
    "$fake" --model m.gguf --host 127.0.0.1 --port 0 --ctx-size 4096 --threads 1 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$home/port-$tokens" ] && break; sleep 0.05; done
  ports+=("$tokens:$(cat "$home/port-$tokens")")
done
HOME="$home" bash bench/with_webdriver.sh bench/chat_window_client.mjs "$build/src/shell/zolvar" "$rounds" "${ports[@]}"
