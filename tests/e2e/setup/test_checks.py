"""The welcome page's pre-install checks through the wizard: each failed
check shows its message from message.ini and ends setup with exit code 0,
with nothing installed; the rights library is loaded from setup's own folder
only, and a missing one lets a per-user installation go on.

The values the checks leave for the installation (installCommonFiles,
allUsers) are covered by the unit test checks_win32."""
import shutil
import subprocess

import pytest

from conftest import BUILD_DIR
from gui_session import WINE64
from wizard import IDOK, message_text
from test_wizard import unix_of

HKLM = "HKLM\\Software\\"
UNINSTALL = HKLM + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
DELIVERY = HKLM + "Dravelstone\\ScannerLibrary\\DeliveryUtility"
KEYS = [HKLM + "Plainmark", DELIVERY, HKLM + "Dravelstone\\ScannerLibrary\\FileUtility",
        UNINSTALL + "{A83D6F12-07C5-4B9E-A5D1-C4E8703B2F96}",
        UNINSTALL + "{5E0B7C31-94AD-4F26-B8E3-1A6D02C9F747}"]
CLASS_WINDOW = BUILD_DIR / "tests" / "support" / "class_window" / "class_window.exe"
DENY_DLL = BUILD_DIR / "setup_dll_deny" / "_Setup.dll"


def reg_add(gui, key, value=None, data=""):
    args = ["reg", "add", key, "/f"] + (["/v", value, "/d", data] if value else [])
    assert gui.run(args) == 0, key


@pytest.fixture
def clean_machine(gui):
    """No product of either brand on the machine before and after the test."""
    def clean():
        for key in KEYS:
            gui.run(["reg", "delete", key, "/f"])
    clean()
    yield
    clean()


@pytest.fixture
def class_windows(gui):
    """Starts class_window programs (outside the driver, whose output they would
    share) and ends them after the test."""
    started = []

    def start(driver, name):
        if not CLASS_WINDOW.exists():
            pytest.fail("%s is missing: build the class_window target" % CLASS_WINDOW)
        started.append(subprocess.Popen([WINE64, str(CLASS_WINDOW), name, "300"], env=gui.env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        driver.wait_window(cls=name, visible=False, timeout=20000)
    yield start
    for process in started:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def destination_of(gui, wizard):
    """Where this setup would install (the destination page's proposal)."""
    program_files = gui.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion",
                                  "ProgramFilesDir").replace("%SystemDrive%", "C:")
    relative = wizard.medium.ini(wizard.language + "/copy_ns.ini").get("Directry", "DstDirectry")
    if relative[:17].lower() == "c:\\program files\\":
        relative = relative[17:]
    return unix_of(gui, program_files.rstrip("\\") + "\\" + relative)


def installation_traces(gui):
    """The uninstall list's bytes and the uninstall entry, whatever was there before."""
    listed = unix_of(gui, "C:\\windows\\ZTFList.ini")
    return (listed.read_bytes() if listed.exists() else None,
            gui.reg_query(UNINSTALL + "TarnwickScanToMail", "UninstallString"))


def expect_refusal(gui, wizard, key):
    """The check's message box, OK, and setup ends with 0."""
    box, text = wizard.message_box("TITLE_ERROR", timeout=30000)
    assert text == message_text(wizard.msg.get("MessageBox", key)), key
    gui.screenshot(wizard.shot_prefix + "message")
    wizard.answer(box, IDOK)
    assert wizard.d.wait_exit(wizard.pid, timeout=20000) == 0
    return box


# Each case: (name, what it puts on the machine: fn(gui, start_class_window, medium), message key)
CASES = [
    ("other_brand_file_utility_empty_key", lambda g, c, m: reg_add(g, HKLM + "Plainmark\\ScannerLibrary\\FileUtility"),
     "OTHERBRAND_EXIST"),
    ("other_brand_delivery_utility", lambda g, c, m: reg_add(
        g, HKLM + "Plainmark\\ScannerLibrary\\DeliveryUtility", "Version", "3.0.0"), "OTHERBRAND_EXIST"),
    ("other_brand_product_code_1", lambda g, c, m: reg_add(g, KEYS[3], "DisplayName", "Other"),
     "OTHERBRAND_EXIST"),
    ("other_brand_product_code_2", lambda g, c, m: reg_add(g, KEYS[4]), "OTHERBRAND_EXIST"),
    ("delivery_utility_older", lambda g, c, m: reg_add(g, DELIVERY, "Version", "0.9.0"), "NEWEST_EXIST"),
    ("delivery_utility_only_install_path", lambda g, c, m: reg_add(g, DELIVERY, "InstallPath", "C:\\Tarnwick"),
     "NEWEST_EXIST"),
    ("library_says_no", lambda g, c, m: shutil.copy(DENY_DLL, m.folder / "_Setup.dll"), "ONLY_ADMIN"),
    ("file_utility_running", lambda g, c, m: c("DravelstoneScanFileUtil"), "CLOSEMON_D"),
    ("mail_configuration_running", lambda g, c, m: c("DravelstoneMailConfig"),
     "CLOSEMON_D"),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_failed_check_shows_its_message_and_ends_setup(gui, driver, wizard, medium, clean_machine,
                                                       class_windows, case):
    name, arrange, key = case
    arrange(gui, lambda cls: class_windows(driver, cls), medium)
    before = installation_traces(gui)
    wizard.start("-l" + wizard.language)
    expect_refusal(gui, wizard, key)
    assert driver.windows(pid=wizard.pid) == []
    # Nothing installed: no settings written, no program folder, the
    # uninstall list and entry as they were.
    if not name.startswith("delivery_utility"):
        assert gui.reg_query(DELIVERY, "SERV") is None and gui.reg_query(DELIVERY, "Version") is None
    assert not destination_of(gui, wizard).exists()
    assert installation_traces(gui) == before


@pytest.mark.wine_env(locale="ja")
def test_japanese_message_of_an_installed_delivery_utility(gui, driver, wizard, medium, clean_machine):
    reg_add(gui, DELIVERY, "Version", "2.0.0")
    wizard.start("-l" + wizard.language)
    expect_refusal(gui, wizard, "NEWEST_EXIST")


def test_checks_run_again_when_the_welcome_page_comes_back(gui, driver, wizard, medium, clean_machine,
                                                           class_windows):
    wizard.start("-l%s NoLic" % wizard.language)
    wizard.wait_main()
    wizard.next(expect=2)
    class_windows(driver, "DravelstoneScanFileUtil")
    wizard.press(3)   # Back
    expect_refusal(gui, wizard, "CLOSEMON_D")


def test_missing_library_goes_on_per_user_and_a_planted_one_is_not_loaded(gui, driver, wizard, medium,
                                                                        clean_machine, tmp_path):
    """Without _Setup.dll beside setup: no message, the user's own program menu.
    A _Setup.dll that says no in setup's current folder is not setup's own."""
    (medium.folder / "_Setup.dll").unlink()
    planted = tmp_path / "planted"
    planted.mkdir()
    shutil.copy(DENY_DLL, planted / "_Setup.dll")
    marker = "GT only per user"
    user_programs = unix_of(gui, gui.reg_query(
        r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders", "Programs"))
    (user_programs / marker).mkdir(parents=True, exist_ok=True)
    try:
        cmd = '"%s" -l%s NoLic' % (gui.windows_path(medium.setup_exe), wizard.language)
        wizard.pid = driver.start(cmd, dir=gui.windows_path(planted))
        wizard.wait_main()
        assert wizard.current_page() == 0
        assert driver.wait_window(cls="#32770", title=wizard.msg.get("MessageBox", "TITLE_ERROR"),
                                  pid=wizard.pid, timeout=1000, check=False)["ok"] is False
        wizard.go_to(3)
        assert marker in wizard.page_control(3, 1039)["items"]
        assert wizard.quit() == 0
    finally:
        shutil.rmtree(user_programs / marker, ignore_errors=True)


@pytest.mark.wine_env(version="win98")
def test_windows_98_never_asks_the_library(gui, driver, wizard, medium, clean_machine):
    """On the 9x family _Setup.dll is not loaded: one that says no changes nothing."""
    shutil.copy(DENY_DLL, medium.folder / "_Setup.dll")
    wizard.start("-l%s NoLic" % wizard.language)
    wizard.wait_main()
    wizard.next(expect=2)
    assert driver.wait_window(cls="#32770", title=wizard.msg.get("MessageBox", "TITLE_ERROR"),
                              pid=wizard.pid, timeout=1000, check=False)["ok"] is False
    assert wizard.quit() == 0
