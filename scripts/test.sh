#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ format check, the front end's
# lint, the C++ suites through CTest, the front end's unit tests through
# Vitest, and the real-window tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
status=0
echo "== clang-format (C++ tree)"
git ls-files -z -- '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format --dry-run -Werror || status=1
if [ -f frontend/package.json ]; then
  echo "== eslint (frontend)"
  (cd frontend && npx eslint .) || status=1
fi
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || status=1
if [ -f frontend/package.json ]; then
  (cd frontend && npx vitest run) || status=1
fi
# The real-window tests are part of every run: a runner that cannot be
# executed fails the run instead of leaving them out.
if [ -x tests/e2e/run.sh ]; then
  bash tests/e2e/run.sh || status=1
else
  echo "FAIL: tests/e2e/run.sh is missing or not executable; the real-window tests did not run"
  status=1
fi
exit $status
