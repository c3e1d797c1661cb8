#!/usr/bin/env bash
# Start-up cost of the desktop window, under Xvfb, driven by WebKitWebDriver:
# time from launch to the page's first command answered, and the resident
# memory of the program's processes (UI, web, network) once it has answered,
# with and without WEBKIT_DISABLE_COMPOSITING_MODE=1.
# Usage: bench/startup.sh [path-to-zolvar] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/src/shell/zolvar}")"
runs="${2:-5}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
for mode in composited no-compositing; do
  port="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
  extra=""
  [ "$mode" = no-compositing ] && extra="WEBKIT_DISABLE_COMPOSITING_MODE=1"
  HOME="$home" xvfb-run -a env $extra sh -c '
    WebKitWebDriver --port="$1" >/dev/null 2>&1 &
    driver=$!
    node bench/startup_client.mjs "$1" "$2" "$3" "$4"
    kill "$driver" 2>/dev/null
  ' sh "$port" "$bin" "$runs" "$mode"
done
