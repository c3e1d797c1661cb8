#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ suites through CTest, the front
# end's unit tests through Vitest, and the real-window tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
status=0
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || status=1
if [ -f frontend/package.json ]; then
  (cd frontend && npx vitest run) || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  bash tests/e2e/run.sh || status=1
fi
exit $status
