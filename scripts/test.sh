#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: the bounded fuzz runs (clang,
# sanitizers, build-fuzz/), then native, page, host and end-to-end tests (build/). A run that
# finds no test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
build=${OMBRA_BUILD_DIR:-$root/build}

fuzz=${OMBRA_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G "Unix Makefiles" -DOMBRA_FUZZ=ON ${OMBRA_CMAKE_ARGS:-} >/dev/null
cmake --build "$fuzz" -j "$(nproc)" --target fuzz
ctest --test-dir "$fuzz" -L fuzz --output-on-failure --no-tests=error -j "$(nproc)"

ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
