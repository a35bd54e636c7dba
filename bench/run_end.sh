#!/usr/bin/env bash
# The end of a run, 100 times: product end to runway's exit, with the drives
# on tmpfs (TMPDIR, /dev/shm unless set) and product lives that step 2 ms
# through the watch's 200 ms poll, so that every phase of the poll is met;
# every tenth life also through the bare launcher, the floor. Prints each run,
# and the rows of bench/run.sh's second part with the count of runs above the
# poll plus 5 ms. RUNS sets the number of runs.
set -euo pipefail
runs=${RUNS:-100}
lives=""
for ((i = 0; i < runs; i++)); do lives+="$(printf '1.%03d ' $((i * 2 % 200)))"; done
TMPDIR=${TMPDIR:-/dev/shm} PARTS=2 LIVES="$lives" FLOOR_EVERY=${FLOOR_EVERY:-10} \
  exec "$(dirname "$0")/run.sh"
