#!/bin/sh
# Regenerates the README's screenshots (docs/screenshots/) from a real run:
# builds the x86_64 tree's programs, GUI driver and installation medium, then
# photographs every page a person meets, in English and Japanese, under Xvfb
# in a Wine virtual desktop (scripts/screenshots.py), and keeps each picture
# at the screen's size with 8-bit colour.
#   scripts/screenshots.sh              photograph, then keep the set
#   scripts/screenshots.sh --keep-only  keep the set of the last run
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=build/x86_64
shots=$here/$build/screenshots-readme
if [ "$1" != "--keep-only" ]; then
    scripts/install-deps.sh
    export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
    cmake -S . -B $build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
    cmake --build $build --target gui_driver medium -j"$(nproc)"
    TOLVEX_BUILD_DIR="$here/$build" /usr/bin/python3 scripts/screenshots.py "$shots"
fi
rm -f docs/screenshots/*.png
mkdir -p docs/screenshots
for picture in "$shots"/*/*.png; do
    convert "$picture" -depth 8 -colors 128 "PNG8:docs/screenshots/$(basename "$picture")"
done
ls -l docs/screenshots
