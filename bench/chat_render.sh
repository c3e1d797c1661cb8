#!/usr/bin/env bash
# Rendering cost of a long streamed reply in the real window, sent from the
# chat screen (bench/chat_render_client.mjs): TOKENS pieces of prose and
# code, or "1mb" for a reply of a million characters with a 300,000-character
# line and a 200,000-character code block, which also reports typing in the
# composer while it streams and the growth of the window's processes.
# Usage: bench/chat_render.sh [build-dir] [tokens|1mb] [runs] [delay-ms]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash bench/lib/window_client.sh bench/chat_render_client.mjs "${1:-build}/src/shell/zolvar" \
  "${2:-5000}" "${3:-3}" "${4:-1}"
