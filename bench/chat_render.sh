#!/usr/bin/env bash
# Rendering cost of a long streamed reply in the real window: a 5,000-token
# reply from a loopback stand-in for llama-server, sent from the chat screen. Reports the
# stream's own time at the page (first chat-token to chat-stream-done) and
# the time until the screen shows the reply's final text.
# Usage: bench/chat_render.sh [build-dir] [tokens] [runs] [token-delay-ms]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bin="$(realpath "$build/src/shell/zolvar")"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
port="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
HOME="$home" xvfb-run -a sh -c '
  WebKitWebDriver --port="$1" >/dev/null 2>&1 &
  driver=$!
  node bench/chat_render_client.mjs "$1" "$2" "$3" "$4" "$5"
  status=$?
  kill "$driver" 2>/dev/null
  exit $status
' sh "$port" "$bin" "${2:-5000}" "${3:-3}" "${4:-1}"
