#!/bin/sh
# Runs the install_model benchmark in one go: a 1 GiB download from a
# loopback server through install_model and through `curl -o`.
# Usage: bench/install_model.sh <build-dir> [size-in-MiB]
set -eu
build=${1:?usage: $0 <build-dir> [size-in-MiB]}
size=${2:-1024}
cmake --build "$build" --target bench_install_model
exec "$build/bench/bench_install_model" "$size"
