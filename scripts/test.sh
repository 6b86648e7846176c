#!/bin/sh
# Builds the three trees and runs every test:
#   native  clang with AddressSanitizer and UndefinedBehaviorSanitizer: the
#           byte-level unit tests and a short run of every fuzz target;
#   x86_64  the programs and all unit and end-to-end tests, under Wine;
#   i686    the shipped programs only, and the check of what they import
#           (32-bit programs cannot run on this kernel).
# Installs what a fresh Debian machine lacks first.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh
jobs=$(nproc)
# Paths below the checkout are hashed relative to it, so that other checkouts
# of the same tree share the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S . -B build/native -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake -S . -B build/x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake -S . -B build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTOLVEX_TESTS=OFF >/dev/null
cmake --build build/native -j"$jobs"
cmake --build build/x86_64 -j"$jobs"
cmake --build build/i686 -j"$jobs"
export TOLVEX_WINEPREFIX="$here/build/wineprefix"
scripts/wine-prefix.sh "$TOLVEX_WINEPREFIX"
status=0
(cd build/native && ctest --output-on-failure -j"$jobs") || status=1
# Two at a time: tests that share the test prefix hold a CTest resource lock,
# so the setup's GUI tests (own prefix) and byte-level tests run beside them.
(cd build/x86_64 && ctest --output-on-failure -j"$jobs") || status=1
(cd build/i686 && ctest --output-on-failure) || status=1
scripts/wine-prefix.sh --stop "$TOLVEX_WINEPREFIX"
exit $status
