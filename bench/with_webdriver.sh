#!/usr/bin/env bash
# Runs one WebDriver client of the window benchmarks under Xvfb, with
# WebKitWebDriver listening on a free loopback port that is passed to the
# client as its first argument; the client's exit status is the answer.
# Usage: bench/with_webdriver.sh client.mjs [client arguments...]
# (HOME and other variables are passed on to the driver and the program.)
set -euo pipefail
cd "$(dirname "$0")/.."
client="$1"
shift
port="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
exec xvfb-run -a sh -c '
  port="$1"
  client="$2"
  shift 2
  WebKitWebDriver --port="$port" >/dev/null 2>&1 &
  driver=$!
  node "$client" "$port" "$@"
  status=$?
  kill "$driver" 2>/dev/null
  exit $status
' sh "$port" "$client" "$@"
