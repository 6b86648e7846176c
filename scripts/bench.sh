#!/bin/sh
# Delivery benchmark: builds the x86_64 tree when needed, creates and warms
# the Wine prefix, and runs tests/bench/bench_delivery.py against smtp-sink
# and, over TLS, against tests/support/tls_sink.c.
#   scripts/bench.sh [--build-dir DIR] [--prefix DIR] [--sizes 1,10,100] [--repeat 3]
# TOLVEX_BUILD_DIR and TOLVEX_WINEPREFIX give the defaults of the two folders.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${TOLVEX_BUILD_DIR:-$here/build/x86_64}
prefix=${TOLVEX_WINEPREFIX:-$here/build/wineprefix}
next=""
for arg in "$@"; do
    case "$next" in build) build=$arg ;; prefix) prefix=$arg ;; esac
    next=""
    case "$arg" in
        --build-dir) next=build ;; --build-dir=*) build=${arg#*=} ;;
        --prefix) next=prefix ;; --prefix=*) prefix=${arg#*=} ;;
    esac
done
# smtp-sink (postfix), and OpenSSL's headers for the TLS sink it compiles.
{ command -v smtp-sink >/dev/null 2>&1 || [ -x /usr/sbin/smtp-sink ]; } && [ -f /usr/include/openssl/ssl.h ] ||
    scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake --build "$build" --target mailer tolvexctl -j"$(nproc)" >/dev/null
scripts/wine-prefix.sh "$prefix"
status=0
PATH="$PATH:/usr/sbin" /usr/bin/python3 tests/bench/bench_delivery.py --build-dir "$build" \
    --prefix "$prefix" "$@" || status=$?
# The Graph route: the same scans through Microsoft Graph's upload session to
# the Graph stand-in, beside a raw HTTPS upload of the same bytes.
/usr/bin/python3 tests/bench/bench_graph.py --build-dir "$build" --prefix "$prefix" "$@" || status=$?
scripts/wine-prefix.sh --stop "$prefix"
exit $status
