#!/usr/bin/env bash
# Real-window tests: WebKitWebDriver drives the built executable under Xvfb.
# Usage: tests/e2e/run.sh [path-to-zolvar] [journey-filter]
# Journeys are the files in tests/e2e/journeys/ (see runner.mjs); output
# (screenshots, screen reports, driver logs) goes to test-output/. The run
# has a D-Bus session with an unlocked keyring of its own, so the account's
# tokens are stored as on a desktop.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/src/shell/zolvar}")"
filter="${2:-}"
out="$(pwd)/test-output"
mkdir -p "$out"
export NO_AT_BRIDGE=1
exec bash scripts/with-keyring.sh xvfb-run -a -s "-screen 0 1920x1200x24" node tests/e2e/runner.mjs "$bin" "$out" "$filter"
