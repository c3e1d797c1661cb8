#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own, runs each target
# for a fixed time and prints its executions and findings. Not part of CI.
# Usage: bench/fuzz.sh [seconds-per-target] [build-dir] [target...]
# Corpora grow in <build-dir>/corpus/<target>/ (seeded from
# tests/fuzz/corpus/<name>/ when present); a crashing input is kept as
# <build-dir>/findings/<target>/crash-* (or leak-*, timeout-*, oom-*).
# Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build-fuzz}"
shift $(( $# > 2 ? 2 : $# ))
jobs="${FUZZ_BUILD_JOBS:-4}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZOLVAR_BUILD_FUZZ=ON -DZOLVAR_BUILD_TESTS=OFF -DZOLVAR_BUILD_FRONTEND=OFF \
  $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
cmake --build "$build" --target fuzz_all -j"$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe")")
  done
fi

found=0
printf '%-24s %10s %12s %8s  %s\n' target seconds executions corpus findings
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds+=("tests/fuzz/corpus/$name")
  log="$build/findings/$target.log"
  # -fork keeps going after a finding, so that one run reports them all.
  set +e
  "$build/tests/fuzz/$target" "$corpus" "${seeds[@]}" \
    -dict=tests/fuzz/json.dict -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" -rss_limit_mb=2048 -timeout=10 >"$log" 2>&1
  status=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  units=$(find "$corpus" -type f | wc -l)
  crashes=$(find "$findings" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    found=1
    summary=$(grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY)' "$log" || echo "exit status $status")
    printf '%-24s %10s %12s %8s  %s (%s)\n' "$target" "$seconds" "${execs:-?}" "$units" "$crashes" "$summary"
  else
    printf '%-24s %10s %12s %8s  %s\n' "$target" "$seconds" "${execs:-?}" "$units" 0
  fi
done
exit $found
