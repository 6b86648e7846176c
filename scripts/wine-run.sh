#!/bin/sh
# Runs a Windows program under the 64-bit Wine loader in the test prefix.
# WINEPREFIX defaults to the prefix that scripts/wine-prefix.sh creates.
: "${WINEPREFIX:=${TOLVEX_WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
exec /usr/lib/wine/wine64 "$@"
