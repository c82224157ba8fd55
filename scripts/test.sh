#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: end to end, native, page, host and
# install tests (build/), and the bounded fuzz runs (clang, sanitizers, build-fuzz/). The
# builds carry line tables only (-g1). A run that finds no test fails.
#
# Without arguments (CI), the end-to-end tests, which mostly wait on the window, start as soon
# as the application is built and run beside the rest of the build; the native, page, host and
# install tests run beside the fuzz build and runs. Their reports come last. Arguments go to one
# ctest run after the whole build (for example `-L native`, `-R e2e`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OMBRA_BUILD_DIR:-$root/build}
fuzz=${OMBRA_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=$(nproc)
args="-DOMBRA_DEBUG_INFO=lines ${OMBRA_CMAKE_ARGS:-}"

"$root/scripts/deps.sh"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=${OMBRA_BUILD_TYPE:-RelWithDebInfo} $args >/dev/null

if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$jobs"
  # shellcheck disable=SC2086
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G "Unix Makefiles" -DOMBRA_FUZZ=ON $args >/dev/null
  cmake --build "$fuzz" -j "$jobs" --target fuzz
  ctest --test-dir "$fuzz" -L fuzz --output-on-failure --no-tests=error -j "$jobs"
  exec ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@"
fi

# What the end-to-end tests run (the application, its installed files, the window-chrome probe).
cmake --build "$build" -j "$jobs" --target end_to_end
# A fresh checkout's first build writes files that the configuration globs (the vendored engine
# and its assets), so the next build configures again and links the application anew: that must
# happen before the end-to-end tests start it, not while they run.
cmake --build "$build" -j "$jobs" --target end_to_end
e2e_log=$(mktemp)
tests_log=$(mktemp)
trap 'rm -f "$e2e_log" "$tests_log"' EXIT
ctest --test-dir "$build" -L e2e --output-on-failure --no-tests=error -j "$jobs" >"$e2e_log" 2>&1 &
e2e=$!

status=0
cmake --build "$build" -j "$jobs" || status=$?
if [ $status -eq 0 ]; then
  # The other layers mostly wait (on a file watcher, a child, a fake site): twice as many run
  # at once, beside the fuzz build and the bounded fuzz runs, which keep the cores busy.
  ctest --test-dir "$build" -LE e2e --output-on-failure --no-tests=error -j $((2 * jobs)) >"$tests_log" 2>&1 &
  tests=$!
  # shellcheck disable=SC2086
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G "Unix Makefiles" -DOMBRA_FUZZ=ON $args >/dev/null &&
    cmake --build "$fuzz" -j "$jobs" --target fuzz &&
    ctest --test-dir "$fuzz" -L fuzz --output-on-failure --no-tests=error -j "$jobs" || status=$?
  wait "$tests" || status=$?
  echo "---- native, page, host and install tests ----"
  cat "$tests_log"
fi
wait "$e2e" || status=$?
echo "---- end-to-end tests ----"
cat "$e2e_log"
exit $status
