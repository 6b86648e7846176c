#!/bin/sh
# Regenerates the README's screenshots of the setup wizard (docs/screenshots/)
# from a real run: builds the x86_64 tree's driver and installation medium,
# runs the GUI scenarios that photograph the pages (English and Japanese)
# under Xvfb, and keeps small copies of a few of their pictures.
#   scripts/screenshots.sh              run the scenarios, then keep the set
#   scripts/screenshots.sh --keep-only  keep the set from the last test run
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=build/x86_64
shots=${TOLVEX_SCREENSHOT_DIR:-$here/$build/screenshots}
if [ "$1" != "--keep-only" ]; then
    export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
    cmake -S . -B $build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
    cmake --build $build --target gui_driver gui_probe medium -j"$(nproc)"
    rm -rf "$shots"
    (cd tests/e2e && TOLVEX_BUILD_DIR="$here/$build" TOLVEX_SOURCE_DIR="$here" \
        TOLVEX_SCREENSHOT_DIR="$shots" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        setup/test_wizard.py -k "walk_forward or folder_browser or japanese_wizard") ||
        echo "screenshots.sh: some scenarios failed; their later pictures are missing" >&2
fi
mkdir -p docs/screenshots
keep() {   # keep SOURCE NAME: 640 pixels wide, at most 64 colours
    if [ ! -f "$shots/$1" ]; then
        echo "screenshots.sh: no $shots/$1" >&2
        exit 1
    fi
    convert "$shots/$1" -resize 640x -colors 64 "PNG8:docs/screenshots/$2.png"
}
keep en/walk_forward_and_back_through_every_page_3_group.png group
keep en/walk_forward_and_back_through_every_page_1_welcome.png welcome
keep en/folder_browser_folder_browser.png folder-browser
keep ja/japanese_wizard_through_the_language_dialog_0_language.png language-ja
keep ja/japanese_wizard_through_the_language_dialog_3_group.png group-ja
ls -l docs/screenshots
