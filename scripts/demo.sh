#!/bin/sh
# The main job, the product's whole life on a fresh machine: installs what the
# machine lacks, builds the programs and the installation medium, installs
# Tarnwick Scan-to-Mail from the medium with setup (unattended), delivers a
# sample scan through the installed mailer to a local SMTP server that the
# demo starts and shows the received mail, then removes the product with the
# uninstaller and shows that nothing is left.
#   scripts/demo.sh           the whole life
#   scripts/demo.sh --keep    stop after the delivery; the installation stays
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh
cmake -S . -B build/x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake --build build/x86_64 --target medium tolvexctl -j"$(nproc)" >/dev/null
export TOLVEX_WINEPREFIX="${TOLVEX_WINEPREFIX:-$here/build/wineprefix}"
scripts/wine-prefix.sh "$TOLVEX_WINEPREFIX"
status=0
/usr/bin/python3 scripts/demo.py "$@" || status=$?
scripts/wine-prefix.sh --stop "$TOLVEX_WINEPREFIX"
exit $status
