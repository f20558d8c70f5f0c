#!/usr/bin/env bash
# Runs a command on a private headless Wayland compositor (weston, drawing
# with pixman, so that screenshots show what the program painted) and a
# private session bus, then stops both. The compositor's socket lives in a
# runtime directory of its own; X11 is out of reach (no DISPLAY), so GTK
# programs run on its Wayland backend.
#   with-wayland.sh [--scale N] [--width W --height H] COMMAND [ARGS...]
# The size is the output's in logical pixels (default 1280 x 800); with
# --scale 2 the compositor draws twice as many pixels each way.
# `weston-screenshooter` in the command saves the output to the current
# folder.
set -euo pipefail

scale=1 width=1280 height=800
while [ "$#" -gt 0 ]; do
  case "$1" in
    --scale) scale="$2"; shift 2 ;;
    --width) width="$2"; shift 2 ;;
    --height) height="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [--scale N] [--width W --height H] COMMAND [ARGS...]" >&2
  exit 2
fi

runtime="$(mktemp -d /tmp/corvane-wayland-XXXXXX)"
chmod 700 "$runtime"
socket="wayland-corvane"
# --debug opens the screenshooter to clients; --idle-time=0 keeps the
# output from blanking in a long test.
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman --socket="$socket" \
  --width="$width" --height="$height" --scale="$scale" --idle-time=0 --debug \
  --log="$runtime/weston.log" >/dev/null 2>&1 &
weston_pid=$!
stop() {
  kill "$weston_pid" 2>/dev/null || true
  wait "$weston_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap stop EXIT

for _ in $(seq 1 100); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -S "$runtime/$socket" ]; then
  echo "weston did not start:" >&2
  cat "$runtime/weston.log" >&2 || true
  exit 1
fi

export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland
unset DISPLAY
# Without a session bus GTK starts dbus-launch and accessibility daemons that
# outlive the program.
export NO_AT_BRIDGE=1
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
