#!/bin/sh
# The main job: a scan delivered by mail. Installs what a fresh machine lacks,
# builds the mailer and the stand-in tool, starts a local SMTP server that
# stores what it receives, delivers a sample scan job through the real
# mailer under Wine and shows where the received mail was saved.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh
cmake -S . -B build/x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake --build build/x86_64 --target mailer tolvexctl -j"$(nproc)" >/dev/null
export TOLVEX_WINEPREFIX="${TOLVEX_WINEPREFIX:-$here/build/wineprefix}"
scripts/wine-prefix.sh "$TOLVEX_WINEPREFIX"
status=0
/usr/bin/python3 scripts/demo.py "$@" || status=$?
scripts/wine-prefix.sh --stop "$TOLVEX_WINEPREFIX"
exit $status
