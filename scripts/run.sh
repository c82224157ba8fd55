#!/usr/bin/env bash
# Installs what is missing, builds, and starts TavoOmbra with the given files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
exec "${OMBRA_BUILD_DIR:-$root/build}/src/tavoombra" "$@"
