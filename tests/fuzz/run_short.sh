#!/bin/sh
# One short fuzz run for the test suite: a fixed number of inputs with a fixed
# random seed, starting from the committed seeds. New inputs go into a fresh
# folder of the build tree; a crash leaves its reproducer in <work>/crashes/.
#   run_short.sh BINARY SEED_FOLDER WORK_FOLDER MAX_LEN RUNS
set -e
binary=$1 seeds=$2 work=$3 max_len=$4 runs=$5
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/crashes"
exec "$binary" -runs="$runs" -seed=1 -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds"
