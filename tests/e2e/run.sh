#!/usr/bin/env bash
# Real-window tests: WebKitWebDriver drives the built executable under Xvfb.
# Usage: tests/e2e/run.sh [path-to-zolvar] [journey-filter]
# Journeys are the files in tests/e2e/journeys/ (see runner.mjs); output
# (screenshots, accessibility reports, driver logs) goes to test-output/.
# A session bus with an unlocked keyring is started when the tools exist, so
# the credential store works as on a desktop.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/src/shell/zolvar}")"
filter="${2:-}"
out="$(pwd)/test-output"
mkdir -p "$out"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
runner=(xvfb-run -a node tests/e2e/runner.mjs "$bin" "$out" "$filter")
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  exec dbus-run-session -- sh -c 'printf e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "${runner[@]}"
fi
exec "${runner[@]}"
