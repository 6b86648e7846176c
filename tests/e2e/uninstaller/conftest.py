"""GUI harness of the uninstaller's tests: the virtual display and the GUI
test prefix that the setup tests use (build/x86_64/gui-wineprefix; the two
folders take turns on it), and one gui_driver process per test.

Environment: TOLVEX_BUILD_DIR, TOLVEX_GUI_WINEPREFIX, TOLVEX_SCREENSHOT_DIR as
for tests/e2e/setup.
"""
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("TOLVEX_SOURCE_DIR", HERE.parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", SOURCE_DIR / "build" / "x86_64"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support" / "gui_driver"))
sys.path.insert(0, str(HERE))

from gui_session import ScenarioDriver, open_session  # noqa: E402


def wine_env(node):
    marker = node.get_closest_marker("wine_env")
    kwargs = marker.kwargs if marker else {}
    return kwargs.get("locale", "en"), kwargs.get("version")


def pytest_collection_modifyitems(session, config, items):
    # Tests that share a system language run together: switching restarts Wine.
    items.sort(key=lambda item: wine_env(item)[0] != "en")


@pytest.fixture(scope="session")
def gui():
    session = open_session(BUILD_DIR, ("uninstaller/uninstaller.exe",
                                       "tests/support/class_window/class_window.exe",
                                       "setup_dll/_Setup.dll", "setup_dll_deny/_Setup.dll"))
    yield session
    session.stop()


@pytest.fixture
def driver(gui, request):
    locale, version = wine_env(request.node)
    gui.set_locale(locale)
    gui.set_version(version)
    scenario = ScenarioDriver(gui)
    yield scenario
    scenario.finish(request.node.name)


@pytest.fixture
def machine(gui, driver, request):
    """A product installed by hand as setup records it (see machine.py)."""
    from machine import Machine
    m = Machine(gui, BUILD_DIR, request.node.name)
    yield m
    m.clean()
