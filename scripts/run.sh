#!/usr/bin/env bash
# Sets up, builds and runs the application. Arguments are passed on
# (for example --headless, which needs no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/src/shell/zolvar "$@"
