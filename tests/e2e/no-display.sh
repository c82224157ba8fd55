#!/usr/bin/env bash
# Without a display the event loop cannot start: exit code 101 and the one line on stderr.
set -u
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND HOME="$(mktemp -d)" "$1" 2>&1 >/dev/null)
rc=$?
if [ "$rc" -eq 101 ] && printf '%s\n' "$err" | grep -q '^error while running TavoOmbra: '; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "exit $rc, stderr: $err"
echo "0 passed, 1 failed"
exit 1
