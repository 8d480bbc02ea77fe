#!/bin/sh
# Runs a command with a display for the windows of the Windows programs it
# runs under Wine: the caller's when DISPLAY is set; else a virtual one (Xvfb,
# which tools/install-deps.sh installs) for the command's whole run; else
# none, and the tests that need a window skip, naming why.
#
# The command starts and stops the Wine server itself, inside this run: the
# desktop a Wine server makes keeps the display it was made with, and one
# made without a display shows no window later.
if [ -n "${DISPLAY:-}" ] || ! command -v Xvfb >/dev/null 2>&1; then
  exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/avpm-display.XXXXXX") || exec "$@"
# -displayfd: the server takes the first free display number itself and
# writes it out once it accepts connections, so runs side by side never meet.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
tries=0
while [ ! -s "$dir/display" ] && kill -0 "$server" 2>/dev/null && [ "$tries" -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
number=$(tr -d '[:space:]' <"$dir/display")
if [ -z "$number" ]; then
  echo "== no virtual display (Xvfb did not start: $(tail -n 1 "$dir/log")); tests that need a window skip" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exec "$@"
fi
status=0
DISPLAY=":$number" "$@" || status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $status
