#!/usr/bin/env bash
# Rendering cost of a long streamed reply in the real window: a 5,000-token
# reply from a loopback stand-in for llama-server, sent from the chat screen.
# Reports the stream's own time at the page (first chat-token to
# chat-stream-done) and the time until the screen shows the reply's end.
# Usage: bench/chat_render.sh [build-dir] [tokens] [runs] [token-delay-ms]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bin="$(realpath "$build/src/shell/zolvar")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$scratch/home"
chmod 700 "$XDG_RUNTIME_DIR"
client=(xvfb-run -a node bench/chat_render_client.mjs "$bin" "$scratch/home" "${2:-5000}" "${3:-3}" "${4:-1}")
# The session store keeps its tokens in a keyring, as the e2e runner does.
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  exec dbus-run-session -- sh -c 'printf bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "${client[@]}"
fi
exec "${client[@]}"
