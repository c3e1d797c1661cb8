#!/usr/bin/env bash
# Real-window tests: WebKitWebDriver drives the built executable under Xvfb.
# Usage: tests/e2e/run.sh [path-to-zolvar]; output goes to test-output/.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/src/shell/zolvar}")"
out="$(pwd)/test-output"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
port="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
HOME="$home" xvfb-run -a sh -c '
  WebKitWebDriver --port="$1" >"$3/webdriver.log" 2>&1 &
  driver=$!
  node tests/e2e/client.mjs "$1" "$2" "$3"
  status=$?
  kill "$driver" 2>/dev/null
  exit $status
' sh "$port" "$bin" "$out"
