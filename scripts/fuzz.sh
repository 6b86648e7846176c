#!/usr/bin/env bash
# Long fuzz runs: builds the libFuzzer targets of tests/fuzz in the native
# clang tree (the same binaries that the test run fuzzes briefly) and runs
# each one in turn for a given number of seconds.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Defaults: 60 seconds, every target; 0 seconds only builds. The binaries are
# build/native/tests/fuzz/<target>_fuzz; the growing corpora, reproducers and
# logs go to build/fuzz/: corpus/<target>, crashes/<target>, logs/<target>.log.
# The committed seeds in tests/fuzz/corpus/<target> are read, never written.
# Reproduce a crash with: build/native/tests/fuzz/<target>_fuzz build/fuzz/crashes/<target>/crash-...
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/native"
OUT="$ROOT/build/fuzz"
SECONDS_EACH="${1:-60}"
shift || true

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
echo "== building the fuzz targets in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
# Name and largest input of every target, as tests/fuzz/CMakeLists.txt lists them.
declare -A MAX_LEN
ALL_TARGETS=()
while read -r name max_len; do
    ALL_TARGETS+=("$name")
    MAX_LEN[$name]=$max_len
done <"$BUILD/tests/fuzz/targets.txt"
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi
for target in "${TARGETS[@]}"; do
    [ -n "${MAX_LEN[$target]:-}" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }
done
cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]/%/_fuzz}"

# 0 seconds: build only.
[ "$SECONDS_EACH" = 0 ] && exit 0

mkdir -p "$OUT/corpus" "$OUT/crashes" "$OUT/logs"
SUMMARY=()
for target in "${TARGETS[@]}"; do
    echo "== $target: ${SECONDS_EACH}s"
    mkdir -p "$OUT/corpus/$target" "$OUT/crashes/$target" "$OUT/run/$target"
    before=$(find "$OUT/crashes/$target" -type f | wc -l)
    log="$OUT/logs/$target.log"
    # One job in one worker: the machine is shared. The job writes fuzz-0.log
    # into the working folder.
    (cd "$OUT/run/$target" && rm -f fuzz-0.log &&
        "$BUILD/tests/fuzz/${target}_fuzz" "$OUT/corpus/$target" "$ROOT/tests/fuzz/corpus/$target" \
            -jobs=1 -workers=1 \
            -max_total_time="$SECONDS_EACH" -max_len="${MAX_LEN[$target]}" -timeout=20 \
            -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$OUT/crashes/$target/" >/dev/null 2>&1 || true)
    cp "$OUT/run/$target/fuzz-0.log" "$log" 2>/dev/null || : >"$log"
    after=$(find "$OUT/crashes/$target" -type f | wc -l)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    corpus=$(find "$OUT/corpus/$target" -type f | wc -l)
    SUMMARY+=("$(printf '%-13s runs %-10s cov %-5s ft %-6s corpus %-5s new crashes %s' \
        "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$((after - before))")")
    if [ "$after" -gt "$before" ]; then
        grep -m1 -A25 -E 'ERROR: |invariant broken|runtime error' "$log" || true
    fi
done

echo
echo "== summary (${SECONDS_EACH}s per target)"
printf '%s\n' "${SUMMARY[@]}"
