#!/usr/bin/env bash
# Rendering cost of a long streamed reply in the real window, sent from the
# chat screen (bench/chat_render_client.mjs): TOKENS pieces of prose and
# code, or "1mb" for a reply of a million characters with a 300,000-character
# line and a 200,000-character code block, which also reports typing in the
# composer while it streams and the growth of the window's processes.
# Usage: bench/chat_render.sh [build-dir] [tokens|1mb] [runs] [delay-ms]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bin="$(realpath "$build/src/shell/zolvar")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
exec bash scripts/with-keyring.sh xvfb-run -a -s "-screen 0 1920x1200x24" node bench/chat_render_client.mjs "$bin" "$scratch/home" \
  "${2:-5000}" "${3:-3}" "${4:-1}"
