"""GUI harness: a virtual display (Xvfb) and a Wine prefix with a real display
driver, shared by every test of this folder, and one gui_driver process per
test.

Environment:
  TOLVEX_BUILD_DIR         x86_64 build folder (gui driver, setup medium)
  TOLVEX_GUI_WINEPREFIX    prefix to use; default: <build>/gui-wineprefix
  TOLVEX_SCREENSHOT_DIR    where screenshots go; default: <build>/screenshots

The system language comes from the wine_env marker of the shared harness
(@pytest.mark.wine_env(locale="ja")); tests are grouped by it.
"""
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("TOLVEX_SOURCE_DIR", HERE.parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", SOURCE_DIR / "build" / "x86_64"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support" / "gui_driver"))

from gui_session import GuiSession  # noqa: E402


def gui_locale(node):
    marker = node.get_closest_marker("wine_env")
    return (marker.kwargs.get("locale") if marker else None) or "en"


@pytest.fixture(scope="session")
def gui():
    driver = BUILD_DIR / "tests" / "support" / "gui_driver" / "gui_driver.exe"
    if not driver.exists():
        pytest.fail("%s is missing: build the x86_64 tree first" % driver)
    prefix = os.environ.get("TOLVEX_GUI_WINEPREFIX") or BUILD_DIR / "gui-wineprefix"
    shots = os.environ.get("TOLVEX_SCREENSHOT_DIR") or BUILD_DIR / "screenshots"
    session = GuiSession(prefix, BUILD_DIR, shots)
    session.start("en")
    yield session
    session.stop()


class ScenarioDriver:
    """The test's driver; ends what the test started and did not end."""

    def __init__(self, gui):
        self.gui = gui
        self.d = gui.driver()
        self.pids = []

    def __getattr__(self, name):
        return getattr(self.d, name)

    def start(self, cmd, dir=None):
        pid = self.d.start(cmd, dir=dir)
        self.pids.append(pid)
        return pid

    def finish(self):
        for pid in self.pids:
            answer = self.d.request("wait_exit", pid=pid, timeout=0, check=False)
            if not answer.get("ok"):
                self.d.kill(pid)
        self.d.close()


@pytest.fixture
def driver(gui, request):
    gui.set_locale(gui_locale(request.node))
    scenario = ScenarioDriver(gui)
    yield scenario
    scenario.finish()
