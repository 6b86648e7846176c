#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz against the mailer's byte-level
# sources and runs each one in turn for a given number of seconds.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Defaults: 60 seconds, every target; 0 seconds only builds. Output goes to build/fuzz/: binaries,
# corpus/<target>, crashes/<target> (reproducers), logs/<target>.log.
# Reproduce a crash with: build/fuzz/<target>_fuzz build/fuzz/crashes/<target>/crash-...
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/build/fuzz"
SECONDS_EACH="${1:-60}"
shift || true
ALL_TARGETS=(job_file address_book encodings header_lines prepare recipients smtp_reply report command_line dib setup_text common)
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi

CXX="${CXX:-clang++}"
CXXFLAGS=(-std=c++17 -g -O1 -fno-omit-frame-pointer -I "$ROOT" -I "$ROOT/mailer" -I "$ROOT/setup" -I "$ROOT/tests/fuzz")
SANITIZE=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)

# Larger inputs where the formats need them (job file offsets, 7000-byte bodies).
max_len() {
    case "$1" in
        job_file|prepare) echo 16384 ;;
        recipients) echo 8192 ;;
        *) echo 4096 ;;
    esac
}

mkdir -p "$OUT/obj" "$OUT/corpus" "$OUT/crashes" "$OUT/logs"

# The byte-level sources: everything in mailer/*/ and setup/*/ but the Windows shell.
echo "== building into $OUT"
OBJECTS=()
for source in "$ROOT"/mailer/*/*.cpp "$ROOT"/setup/*/*.cpp "$ROOT"/common/core/*.cpp; do
    case "$source" in *_win32.cpp) continue ;; esac
    program=$(basename "$(dirname "$(dirname "$source")")")
    object="$OUT/obj/${program}_$(basename "$(dirname "$source")")_$(basename "${source%.cpp}").o"
    if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ -n "$(find "$ROOT/$program" -name '*.h' -newer "$object" -print -quit)" ]; then
        "$CXX" "${CXXFLAGS[@]}" "${SANITIZE[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
    fi
    OBJECTS+=("$object")
done
for target in "${TARGETS[@]}"; do
    "$CXX" "${CXXFLAGS[@]}" "${SANITIZE[@]}" -fsanitize=fuzzer \
        "$ROOT/tests/fuzz/${target}_fuzz.cpp" "${OBJECTS[@]}" -o "$OUT/${target}_fuzz"
done

# Seeds: a few valid inputs per target (job files through BuildJobFile).
"$CXX" -std=c++17 -O1 -I "$ROOT" -I "$ROOT/mailer" "$ROOT/tests/fuzz/make_seeds.cpp" \
    "$ROOT/mailer/input/job_file.cpp" "$ROOT/mailer/input/settings.cpp" "$ROOT"/common/core/*.cpp -o "$OUT/make_seeds"
"$OUT/make_seeds" "$OUT/corpus"
# Bitmap seeds: the wizard pictures of the medium (8 and 24 bits per pixel).
/usr/bin/python3 "$ROOT/tools/setup_art/setup_art.py" pictures "$OUT/corpus/dib"

# 0 seconds: build only.
[ "$SECONDS_EACH" = 0 ] && exit 0

SUMMARY=()
for target in "${TARGETS[@]}"; do
    echo "== $target: ${SECONDS_EACH}s"
    mkdir -p "$OUT/corpus/$target" "$OUT/crashes/$target" "$OUT/run/$target"
    before=$(find "$OUT/crashes/$target" -type f | wc -l)
    log="$OUT/logs/$target.log"
    # One job in one worker: the machine is shared. The job writes fuzz-0.log
    # into the working folder.
    (cd "$OUT/run/$target" && rm -f fuzz-0.log &&
        "$OUT/${target}_fuzz" "$OUT/corpus/$target" -jobs=1 -workers=1 \
            -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$target")" -timeout=20 \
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
