#!/bin/sh
# Runs the skill-pack install benchmark: the peak memory growth while a
# large archive (200 MiB by default) is downloaded and unpacked.
# Usage: bench/skill_install.sh <build-dir> [archive-size-in-MiB]
set -eu
build=${1:?usage: $0 <build-dir> [archive-size-in-MiB]}
size=${2:-200}
cmake --build "$build" --target bench_skill_install
exec "$build/bench/bench_skill_install" "$size"
