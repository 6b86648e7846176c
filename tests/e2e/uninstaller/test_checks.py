"""The checks before anything is removed: command line, running programs,
the rights library in the installation folder, one instance, the
confirmation. Each refusal leaves the machine as it was; an unattended run
(-s) gives the refusal as its exit code instead of a message."""
import shutil
import subprocess

import pytest

from uninstall import (EXIT_COMMAND_LINE, EXIT_NO_LIBRARY, EXIT_NO_RIGHTS, EXIT_RUNNING, IDNO,
                       IDOK, INSTANCE_CLASS, answer, message_box, shown_windows, texts)

WINE64 = "/usr/lib/wine/wine64"
FILE_UTILITY_CLASS, MAIL_CONFIG_CLASS = "DravelstoneScanFileUtil", "DravelstoneMailConfig"


@pytest.fixture
def class_windows(gui):
    """Starts programs that keep a window of a given class open (a running
    product program); ends them after the test."""
    started = []

    def start(cls):
        exe = gui.build_dir / "tests" / "support" / "class_window" / "class_window.exe"
        proc = subprocess.Popen([WINE64, str(exe), cls, "60"], env=gui.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        started.append(proc)
        assert proc.stdout.readline().strip() == b"ready"
        return proc
    yield start
    for proc in started:
        proc.kill()
        proc.wait()


def test_no_arguments_does_nothing_and_shows_nothing(gui, driver, machine):
    machine.install()
    before = machine.snapshot()
    for args in ("", "   "):
        pid = driver.start('"%s"%s' % (machine.uninstaller, args))
        assert driver.wait_exit(pid, timeout=15000) == 0
        assert not driver.windows(pid=pid)
    assert machine.snapshot() == before


def test_over_long_values_are_refused_not_cut(gui, driver, machine):
    """A mode of 244 characters would be cut into another section name."""
    command = machine.install()
    before = machine.snapshot()
    long_mode = command.replace("-cFiles_Deliv", "-cFiles_Deliv" + "x" * 233)
    assert gui.run(long_mode.split(" ") + ["-s"]) == EXIT_COMMAND_LINE
    pid = driver.start(long_mode)
    assert driver.wait_exit(pid, timeout=15000) == 0
    assert machine.snapshot() == before


@pytest.mark.parametrize("mode, running, refused_key", [
    ("Files_Deliv", MAIL_CONFIG_CLASS, "CLOSEMON_D"),
    ("Files_Deliv", FILE_UTILITY_CLASS + "Main", None),   # a prefix of the class name
    ("Files_File", FILE_UTILITY_CLASS, "CLOSEMON_F"),
    ("Files_File", MAIL_CONFIG_CLASS, "confirmation"),
], ids=["deliv-mail-config", "deliv-file-utility-default-text", "file-file-utility",
        "file-ignores-mail-config"])
def test_running_program_stops_it_with_its_message(gui, driver, machine, class_windows, mode,
                                                   running, refused_key):
    machine.mode = mode
    command = machine.install()
    ini = texts(machine)
    if refused_key is None:
        # Without the key the built-in English text is shown.
        ini.set("STATIC", "CLOSEMON_D", None)
        want = "Terminate the program before uninstall the software."
    else:
        want = ini.get("STATIC", refused_key)
    caption = ini.get("TITLE", "DIALOG")
    before = machine.snapshot()
    class_windows(running)

    pid = driver.start(command)
    box, text = message_box(driver, pid, caption)
    if refused_key == "confirmation":
        # The file utility's removal only looks for the file utility.
        assert text == ini.get("STATIC", "DIALOG00_F") + "\n" + ini.get("STATIC", "DIALOG01")
        answer(driver, box, IDNO)
    else:
        assert text == want
        gui.screenshot("uninstaller_running_" + mode)
        answer(driver, box, IDOK)
    assert driver.wait_exit(pid, timeout=15000) == 0
    assert machine.snapshot() == before
    if refused_key != "confirmation":
        assert gui.run(command.split(" ") + ["-s"]) == EXIT_RUNNING
        assert machine.snapshot() == before


def test_library_saying_no_stops_it_with_the_rights_message(gui, driver, machine):
    command = machine.install(setup_dll="setup_dll_deny")
    ini = texts(machine)
    before = machine.snapshot()
    pid = driver.start(command)
    box, text = message_box(driver, pid, ini.get("TITLE", "DIALOG"))
    assert text == ini.get("STATIC", "ONLY_ADMIN")
    assert driver.info(hwnd=box)["owner"] == "0", "the rights message has no owner"
    gui.screenshot("uninstaller_rights")
    answer(driver, box, IDOK)
    assert driver.wait_exit(pid, timeout=15000) == 0
    assert machine.snapshot() == before
    assert gui.run(command.split(" ") + ["-s"]) == EXIT_NO_RIGHTS
    assert machine.snapshot() == before


def test_missing_library_stops_it_silently(gui, driver, machine):
    """No _Setup.dll in the installation folder: a library beside the
    uninstaller is not asked in its place."""
    elsewhere = machine.base + r"\Elsewhere"
    command = machine.install(setup_dll=None, uninstaller_dir=elsewhere)
    machine.unix(elsewhere).mkdir(parents=True, exist_ok=True)
    shutil.copy(machine.build / "setup_dll" / "_Setup.dll", machine.unix(elsewhere))
    before = machine.snapshot()
    pid = driver.start(command)
    assert driver.wait_exit(pid, timeout=15000) == 0
    assert not driver.windows(pid=pid)
    assert machine.snapshot() == before
    log = machine.base + r"\refusal.log"
    assert gui.run(command.split(" ") + ["-s", "-log" + log]) == EXIT_NO_LIBRARY
    logged = machine.unix(log).read_bytes().decode(gui.codec)
    assert "refused: %s\\_Setup.dll cannot be loaded" % machine.install_dir in logged


def test_no_to_the_confirmation_and_a_second_uninstaller(gui, driver, machine, class_windows):
    """A second uninstaller only brings the first one's question forward and
    ends; No to the question removes nothing and shows no completion."""
    command = machine.install()
    ini = texts(machine)
    before = machine.snapshot()
    first = driver.start(command)
    box, text = message_box(driver, first, ini.get("TITLE", "DIALOG"))
    assert text == ini.get("STATIC", "DIALOG00_D") + "\n" + ini.get("STATIC", "DIALOG01")
    gui.screenshot("uninstaller_confirmation")
    # Something else in front of the question before the second start.
    class_windows("TolvexSomethingElse")
    window = driver.windows(cls="TolvexSomethingElse")[0]["hwnd"]
    driver.show(window, "show")
    gui.wait_until(lambda: driver.foreground().get("hwnd") == window, 10, "another window in front")
    second = driver.start(command)
    assert driver.wait_exit(second, timeout=15000) == 0
    assert not shown_windows(driver, second)
    gui.wait_until(lambda: driver.foreground().get("hwnd") == box, 10,
                   "the first uninstaller's question in front")
    # The instance window is the first one's, never shown.
    instances = driver.windows(cls=INSTANCE_CLASS)
    assert [w["pid"] for w in instances] == [first]
    assert driver.info(hwnd=box)["owner"] == instances[0]["hwnd"]
    answer(driver, box, IDNO)
    assert driver.wait_exit(first, timeout=15000) == 0
    assert machine.snapshot() == before
