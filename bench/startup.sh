#!/usr/bin/env bash
# Start-up cost of the desktop window against a bare WebKitGTK window
# (bench/bare_window), under Xvfb, both driven by WebKitWebDriver in
# alternating rounds of one run: time from launch to the page's first
# command answered (the bare window: its static page shown), and the
# resident memory of each program's processes (UI, web, network) once
# started; with and without WEBKIT_DISABLE_COMPOSITING_MODE=1. Each round
# also starts the bare window serving the built front end (no backend, no
# bridge), to show what the page alone costs.
# Usage: bench/startup.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
runs="${2:-7}"
cmake --build "$build" --target zolvar bench_bare_window >/dev/null
app="$build/src/shell/zolvar"
bare="$build/bench/bench_bare_window"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
for mode in composited no-compositing; do
  extra=""
  [ "$mode" = no-compositing ] && extra="WEBKIT_DISABLE_COMPOSITING_MODE=1"
  HOME="$home" env $extra bash bench/with_webdriver.sh bench/startup_client.mjs "$app" "$bare" "$runs" "$mode" \
    "$build/src/shell/frontend-dist"
done
