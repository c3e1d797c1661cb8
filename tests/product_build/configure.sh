#!/usr/bin/env bash
# Configures a product build (tests and benchmarks off, front end off to keep
# it short) with GoogleTest made unfindable, and checks that the generated
# build names no test, benchmark or fake program and no cpp-httplib.
# Usage: configure.sh <source-dir> <cmake>
set -euo pipefail
src="$1"
cmake="${2:-cmake}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if ! "$cmake" -S "$src" -B "$out" -G Ninja -DZOLVAR_BUILD_TESTS=OFF -DZOLVAR_BUILD_FRONTEND=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$out/configure.log" 2>&1; then
  cat "$out/configure.log"
  echo "FAIL: the product build does not configure without GoogleTest"
  exit 1
fi
status=0
if grep -qiE 'httplib|gtest|gmock' "$out/build.ninja"; then
  echo "FAIL: the product build links GoogleTest or cpp-httplib:"
  grep -oiE '[^ ]*(httplib|gtest|gmock)[^ ]*' "$out/build.ninja" | sort -u | head
  status=1
fi
if grep -qE '^build [^:]*\b(test|bench|fake)_[a-z_]+: ' "$out/build.ninja"; then
  echo "FAIL: the product build has test, benchmark or fake programs:"
  grep -oE '^build [^:]*\b(test|bench|fake)_[a-z_]+: ' "$out/build.ninja" | head
  status=1
fi
[ $status -eq 0 ] && echo "product build: no test, benchmark or fake program; no GoogleTest or cpp-httplib"
exit $status
