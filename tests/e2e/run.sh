#!/usr/bin/env bash
# Runs one display test with an X display and a session bus of its own.
set -euo pipefail
# The test scripts share a module; keep the source tree free of byte code.
export PYTHONDONTWRITEBYTECODE=1
exec bash "$(dirname "$0")/../../scripts/with-display.sh" "$@"
