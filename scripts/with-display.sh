#!/usr/bin/env bash
# Runs a command with an X display (Xvfb) and a session bus of its own, then
# stops both. Used by the test command, by each display test (so a program
# left behind by one test can never turn the next one's start into a
# hand-over: one instance per session bus) and by the run command on a
# machine without a display. Xvfb picks a free display number itself and
# reports it once it accepts connections, so two starts at the same moment
# never race for one number.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

numberfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$numberfile"' EXIT

for _ in $(seq 1 200); do
  [ -s "$numberfile" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
number="$(tr -d '[:space:]' <"$numberfile")"
[ -n "$number" ] || { echo "Xvfb reported no display number" >&2; exit 1; }
export DISPLAY=":$number"
# Without a session bus GTK starts dbus-launch and accessibility daemons that
# outlive the program; a test that needs the accessibility bus starts its own.
export NO_AT_BRIDGE="${NO_AT_BRIDGE:-1}"
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
