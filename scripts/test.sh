#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite headless.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)"
