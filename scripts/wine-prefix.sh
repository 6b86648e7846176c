#!/bin/sh
# Creates (once) the Wine prefix that the tests use and starts a persistent
# wineserver for it, so that each program start takes a fraction of a second.
# The prefix is headless: its display driver is the null driver, with which
# windows and message loops work without a display.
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
wine() { /usr/lib/wine/wine64 "$@" </dev/null >/dev/null 2>&1; }
set_null_driver() { wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f; }
if [ $stop = 1 ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    exit 0
fi
# Wine's desktop process takes its display driver from the registry once,
# when it starts, and every window of the session is made through it. The
# first Wine process of each wineserver session brings it up (wineboot's
# first-instance work starts programs that make windows), before any later
# command of that session could set the driver. One that started without the
# null driver found no X display and makes every window fail while it lives:
# programs then end at once, as though they had done their work. So the
# driver is set in a session of its own, which ends before the session that
# the tests use begins.
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    wine wineboot -i
    set_null_driver
    /usr/lib/wine/wineserver -w
elif ! grep -q '^"Graphics"="null"' "$prefix/user.reg" 2>/dev/null; then
    # Made by Wine's own first run of a program: Wine looks for an X display
    # there, and a session that is still going has its desktop process
    # without the driver.
    set_null_driver
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w
fi
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
# Start Wine's background services and its desktop process now, detached from
# our output: a service started by a test program would inherit its pipes and
# keep ctest or a test harness waiting for end-of-file after the program has
# exited.
wine wineboot || true
