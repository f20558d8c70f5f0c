#!/usr/bin/env bash
# Runs one fuzz target for a while, starting from its committed seeds. What
# it learns goes to a working corpus in the build directory (the committed
# seeds stay as they are); a crashing input is saved under WORK/artifacts/
# and fails the run.
#   run_fuzzer.sh TARGET SEED_DIR WORK_DIR SECONDS [libFuzzer flags...]
set -euo pipefail
target=$1
seeds=$2
work=$3
seconds=$4
shift 4
mkdir -p "$work/corpus" "$work/artifacts"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds"
