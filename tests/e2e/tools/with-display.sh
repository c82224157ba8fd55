#!/usr/bin/env bash
# with-display.sh <screen> <command>...: runs the command on an X display of its own (Xvfb takes
# the first free number itself, so tests started at the same moment never pick the same one)
# inside a private D-Bus session, with a home of its own for what the session starts (a keyring
# the program asks for, the accessibility bus); display, session and home end with the command.
set -euo pipefail
screen=$1
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/ombra-session-XXXXXX")
ready="$home/display"
mkfifo "$ready"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$ready" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$home"' EXIT
display=$(head -n 1 "$ready")
mkdir -m 700 "$home/run"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run" DISPLAY=":$display" dbus-run-session -- "$@"
