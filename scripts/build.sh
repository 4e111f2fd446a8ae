#!/usr/bin/env bash
# Configures Pelmora into ./build and builds the targets named as arguments,
# or everything (program, tests, tools and benchmarks) when none is named.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of parallel jobs;
# otherwise every core is used.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do
  targets+=(--target "$t")
done
cmake --build "$BUILD_DIR" --parallel "$JOBS" "${targets[@]}"
