"""GUI harness: a virtual display (Xvfb) and a Wine prefix with a real display
driver, shared by every test of this folder, and one gui_driver process per
test.

Environment:
  TOLVEX_BUILD_DIR         x86_64 build folder (gui driver, setup medium)
  TOLVEX_GUI_WINEPREFIX    prefix to use; default: <build>/gui-wineprefix
  TOLVEX_SCREENSHOT_DIR    where screenshots go; default: <build>/screenshots

The system language and Windows version come from the wine_env marker of the
shared harness (@pytest.mark.wine_env(locale="ja", version="win98")); tests
are grouped by it.
"""
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("TOLVEX_SOURCE_DIR", HERE.parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", SOURCE_DIR / "build" / "x86_64"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support" / "gui_driver"))

from gui_session import ScenarioDriver, open_session  # noqa: E402


def gui_locale(node):
    marker = node.get_closest_marker("wine_env")
    return (marker.kwargs.get("locale") if marker else None) or "en"


def prepare_system(gui, node):
    """The system language and Windows version the test's wine_env marker asks for."""
    marker = node.get_closest_marker("wine_env")
    gui.set_locale(gui_locale(node))
    gui.set_version(marker.kwargs.get("version") if marker else None)


@pytest.fixture(scope="session")
def gui():
    session = open_session(BUILD_DIR)
    yield session
    session.stop()


@pytest.fixture
def driver(gui, request):
    if "medium" in request.fixturenames:
        # Skip before switching the language when there is no setup.exe.
        request.getfixturevalue("built_medium")
    prepare_system(gui, request.node)
    scenario = ScenarioDriver(gui)
    yield scenario
    scenario.finish(request.node.name)


@pytest.fixture(scope="session")
def built_medium():
    """The installation medium of the build tree (setup.exe beside language.ini);
    TOLVEX_SETUP_MEDIUM names another one."""
    folder = pathlib.Path(os.environ.get("TOLVEX_SETUP_MEDIUM") or BUILD_DIR / "medium")
    if not (folder / "setup.exe").exists() or not (folder / "language.ini").exists():
        pytest.skip("no installation medium with setup.exe in %s (the setup target is not "
                    "built in this tree yet)" % folder)
    return folder


@pytest.fixture
def medium(built_medium, gui, request, tmp_path):
    """A private copy of the medium that the test may change before setup starts."""
    from wizard import Medium
    prepare_system(gui, request.node)
    return Medium(built_medium, tmp_path / "medium", gui.codec)


@pytest.fixture
def wizard(gui, driver, medium, request):
    """A setup run in the test's language: English, or Japanese under wine_env(locale="ja")."""
    from wizard import Wizard
    # A setup left running by an earlier scenario would hold the "SetupD"
    # mutex and turn this start into a second instance.
    for window in driver.windows(cls="SetupD"):
        driver.kill(window["pid"])
    from wizard import clean_machine, installed
    language = "jpn" if gui.locale == "ja" else "eng"
    name = request.node.name.replace("test_", "", 1)
    name = "".join(c if c.isalnum() or c in "-_" else "_" for c in name)
    yield Wizard(gui, driver, medium, language, name + "_")
    # A scenario that went through the settings page installed the product:
    # the next setup would stop at the welcome page's check.
    if installed(gui):
        clean_machine(gui)
