#!/bin/sh
# Creates (once) the Wine prefix that the tests use and starts a persistent
# wineserver for it, so that each program start takes a fraction of a second.
#   scripts/wine-prefix.sh [PREFIX]      create and start
#   scripts/wine-prefix.sh --stop [PREFIX]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
stop=0
if [ "$1" = "--stop" ]; then stop=1; shift; fi
prefix=${1:-${TOLVEX_WINEPREFIX:-$here/build/wineprefix}}
# Wine takes only an absolute prefix path.
case $prefix in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ $stop = 1 ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    exit 0
fi
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
fi
/usr/lib/wine/wineserver -p 2>/dev/null || true
# Headless: windows and message loops work without a display. Set on every
# start, as a prefix may also have been made by a first program run
# (scripts/wine-run.sh), which leaves Wine looking for an X display.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
# Start Wine's background services now, detached from our output: a service
# started by a test program would inherit its pipes and keep ctest or a test
# harness waiting for end-of-file after the program has exited.
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
