"""The GUI driver against its sample dialog (gui_sample.exe): proves the
driver's commands before they are used on the setup wizard."""

import pytest

from guidriver import CODE_REFUSED, CODE_TIMEOUT, DriverError, by_id
from gui_session import WINE64, ScenarioDriver
from helpers import run_detached


@pytest.fixture
def sample(gui, driver):
    exe = gui.build_dir / "tests" / "support" / "gui_driver" / "gui_sample.exe"
    pid = driver.start(gui.windows_path(exe))
    window = driver.wait_window(title="Driver sample", pid=pid)
    return pid, window["hwnd"]


def test_lists_controls_with_state_and_fonts(driver, sample):
    _, hwnd = sample
    listing = driver.controls(hwnd)
    assert listing["title"] == "Driver sample"
    ids = {c["id"]: c for c in listing["controls"]}
    assert ids[102]["class"] == "Button" and ids[102]["text"] == "&Greet"
    assert ids[104]["visible"] and not ids[104]["enabled"]
    assert not ids[105]["visible"]
    assert ids[106]["items"] == ["alpha", "beta", "gamma"] and ids[106]["selection"] == -1
    assert ids[101]["limit"] == 20
    # A font the program made itself, and the template's font.
    assert ids[101]["font"] == {"height": -13, "width": 0, "weight": 700, "italic": True,
                                "charset": 0, "pitch_family": 32, "face": "Arial"}
    assert ids[100]["font"]["face"] == "MS Shell Dlg"
    # Rectangles: screen and relative to the dialog's client area.
    x, y, w, h = ids[101]["rect"]
    assert w > 0 and h > 0 and ids[101]["client_rect"][0] < x


def test_types_clicks_selects_and_refuses_what_a_user_cannot_reach(driver, sample):
    _, hwnd = sample
    driver.settext(window=hwnd, id=101, text="Ann")
    driver.click(window=hwnd, label="Greet")
    driver.wait_control(window=hwnd, id=103, want_text="Hello, Ann")
    driver.settext(window=hwnd, id=101, text="")
    driver.type("Bo", window=hwnd, id=101)
    driver.click(window=hwnd, id=102)
    driver.wait_control(window=hwnd, id=103, want_text="Hello, Bo")
    for control in (104, 105):
        with pytest.raises(DriverError) as refused:
            driver.click(window=hwnd, id=control)
        assert refused.value.code == CODE_REFUSED
    driver.select(window=hwnd, id=106, text="gamma")
    driver.wait_control(window=hwnd, id=103, want_text="picked gamma")
    driver.select(window=hwnd, id=106, text="alpha", double=True)
    driver.wait_control(window=hwnd, id=103, want_text="double alpha")
    assert by_id(driver.controls(hwnd, fonts=False), 106)[0]["selection"] == 0


def test_expands_tree_items_as_a_user_does(driver, sample):
    _, hwnd = sample
    assert [i["text"] for i in driver.tree(window=hwnd, id=107)] == ["C:"]
    driver.tree_select("C:", key="ADD", window=hwnd, id=107)
    driver.wait_control(window=hwnd, id=108, want_text="expansions 1")
    items = driver.tree(window=hwnd, id=107)
    assert [(i["path"], i["level"]) for i in items] == [
        ("C:", 0), ("C:\\Data", 1), ("C:\\Program Files", 1)]
    assert items[0]["expanded"] and items[0]["selected"]
    # Collapsing and expanding again notifies again (a user's expansion).
    driver.tree_select("C:", key="SUBTRACT", window=hwnd, id=107)
    driver.tree_select("C:", key="ADD", window=hwnd, id=107)
    driver.wait_control(window=hwnd, id=108, want_text="expansions 2")
    driver.tree_select("c:\\program files", window=hwnd, id=107)
    assert [i["path"] for i in driver.tree(window=hwnd, id=107) if i["selected"]] == [
        "C:\\Program Files"]


def test_answers_message_box_and_ends_with_escape(driver, sample):
    pid, hwnd = sample
    for button, answer in ((6, "answer yes"), (7, "answer no")):
        driver.click(window=hwnd, label="Ask")
        box = driver.wait_window(title="Question", pid=pid)
        texts = [c["text"] for c in driver.controls(box["hwnd"], fonts=False)["controls"]]
        assert "Really?" in texts and "&Yes" in texts
        driver.click(window=box["hwnd"], id=button)
        driver.wait_gone(box["hwnd"])
        driver.wait_control(window=hwnd, id=103, want_text=answer)
    driver.key("ESCAPE", hwnd=hwnd)
    assert driver.wait_exit(pid) == 3


@pytest.mark.parametrize("how, code", [("ok", 7), ("close_box", 3), ("wm_close", 3)])
def test_ends_dialog(driver, sample, how, code):
    pid, hwnd = sample
    if how == "ok":
        driver.click(window=hwnd, id=1)
    else:
        driver.close_window(hwnd, box=(how == "close_box"))
    assert driver.wait_exit(pid) == code


def test_bounded_waits_and_exit_codes_of_single_commands(gui, driver, sample):
    with pytest.raises(DriverError) as late:
        driver.wait_window(cls="NoSuchClass", timeout=300)
    assert late.value.code == CODE_TIMEOUT
    for args, code in ((["wait_window", "class=NoSuchClass", "timeout=100"], 3),
                       (["click", "hwnd=1"], 4), (["frobnicate"], 2),
                       (["wait_window", "title=Driver sample"], 0)):
        run = run_detached([WINE64, str(gui.driver_exe)] + args, gui.env(), 60)
        assert run.returncode == code, (args, run.stdout)


def test_screenshot_shows_the_dialog(gui, driver, sample):
    _, hwnd = sample
    dialog = driver.info(hwnd=hwnd)
    picture = gui.picture("driver_sample")
    assert (picture.width, picture.height) == gui.size
    x, y, w, h = dialog["client_screen_rect"]
    face = picture.pixel(x + w - 3, y + h // 2)
    desktop = picture.pixel(2, 2)
    assert face != desktop
    assert face in picture.colours((x, y, 8, 8))


def test_a_crashing_program_ends_and_fails_its_scenario(gui):
    """Wine's crash dialog would hold a crashed program and every driver
    that asks its windows anything: the program ends instead, with Wine's
    backtrace in the program log, and its scenario fails."""
    scenario = ScenarioDriver(gui)
    exe = gui.build_dir / "tests" / "support" / "gui_driver" / "gui_sample.exe"
    pid = scenario.start(gui.windows_path(exe) + " -crash")
    assert scenario.wait_exit(pid, timeout=30000) == 0xC0000005
    assert scenario.windows(pid=pid) == []
    with pytest.raises(AssertionError, match="a program crashed") as failed:
        scenario.finish("crash")
    assert "page fault" in str(failed.value) and "Backtrace:" in str(failed.value)
