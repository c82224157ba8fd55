#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: the bounded fuzz runs (clang,
# sanitizers, build-fuzz/), then native, page, host and end-to-end tests (build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
build=${OMBRA_BUILD_DIR:-$root/build}

fuzz=${OMBRA_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G "Unix Makefiles" -DOMBRA_FUZZ=ON >/dev/null
cmake --build "$fuzz" -j "$(nproc)" --target identify_fuzz suite_state_fuzz markdown_fuzz request_line_fuzz verify_fuzz update_feed_fuzz kwinrc_fuzz sync_answer_fuzz
cmake --build "$fuzz" -j "$(nproc)" --target cms_fuzz
cmake --build "$fuzz" -j "$(nproc)" --target pkcs12_fuzz
cmake --build "$fuzz" -j "$(nproc)" --target xml_prolog_fuzz
cmake --build "$fuzz" -j "$(nproc)" --target xmp_fuzz
cmake --build "$fuzz" -j "$(nproc)" --target last_xref_fuzz
ctest --test-dir "$fuzz" -L fuzz --output-on-failure -j "$(nproc)"

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
