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
trap 'rm -rf "$home"' EXIT
HOME="$home" bash bench/with_webdriver.sh bench/chat_window_client.mjs "$build/src/shell/zolvar" "$rounds" 2048 5000
