#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $OMBRA_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build=${OMBRA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=${OMBRA_BUILD_TYPE:-RelWithDebInfo} ${OMBRA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
