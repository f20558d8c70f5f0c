#!/usr/bin/env bash
# Runs a command against a private, unlocked gnome-keyring on a private D-Bus
# session bus, then stops the keyring and exits with the command's status.
# Nothing is left running and the user's own keyring is never touched.
#   scripts/with-keyring.sh COMMAND [ARGS...]
set -u
if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

KR=$(mktemp -d)
trap 'rm -rf "$KR"' EXIT
mkdir -m700 "$KR/run"
export XDG_DATA_HOME=$KR/data XDG_RUNTIME_DIR=$KR/run
# No display: nothing may ever raise an unlock prompt.
unset DISPLAY

dbus-run-session -- bash -c '
  echo -n test-pass | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  K=$!
  gdbus wait --session --timeout 10 org.freedesktop.secrets || { kill $K; exit 90; }
  "$@"; rc=$?
  kill $K
  wait $K 2>/dev/null
  exit $rc' _ "$@"
