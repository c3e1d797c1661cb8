#!/usr/bin/env bash
# Runs one WebDriver client of the window benchmarks with a home and a
# runtime folder of its own (removed afterwards), a keyring of its own for
# the session's tokens, under Xvfb on a screen wide enough for the widest
# window. The client gets the executable and the home as its first two
# arguments, then the rest; its exit status is the answer.
# Usage: bench/lib/window_client.sh CLIENT EXECUTABLE [client arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
client="$1"
bin="$(realpath "$2")"
shift 2
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
bash scripts/with-keyring.sh xvfb-run -a -s "-screen 0 1920x1200x24" node "$client" "$bin" "$scratch/home" "$@"
