#!/usr/bin/env bash
# Installs what is needed, builds the program (build/) and starts it.
# With a display it runs in the foreground until you quit it. Without one it
# runs under a private Xvfb for a few seconds, saves a screenshot of the
# window and says where.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target corvane corvane-cli

if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/corvane
fi

shot="$PWD/build/corvane-screenshot.png"
bash scripts/with-display.sh bash -c '
  set -u
  build/bin/corvane & app=$!
  for _ in $(seq 1 100); do
    id=$(xdotool search --name "^Corvane\$" 2>/dev/null | head -n 1) && [ -n "$id" ] && break
    sleep 0.1
  done
  sleep 3
  if [ -n "${id:-}" ]; then
    xwd -silent -id "$id" | convert xwd:- "$1"
    echo "Corvane ran under Xvfb; screenshot of its window: $1"
  else
    echo "the Corvane window did not appear" >&2
  fi
  kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
  [ -n "${id:-}" ]
' _ "$shot"
