#!/bin/sh
# Runs a Windows program under the 64-bit Wine loader in the test prefix.
# WINEPREFIX defaults to the prefix that scripts/wine-prefix.sh creates; a
# prefix that does not exist yet is made by that script (headless, its
# wineserver kept running), never by Wine's own first run, which would look
# for an X display.
: "${WINEPREFIX:=${TOLVEX_WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || "$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX" </dev/null >/dev/null 2>&1
exec /usr/lib/wine/wine64 "$@"
