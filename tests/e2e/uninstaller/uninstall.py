"""What the tests know about a running uninstaller: its message boxes and
dialog, found through the GUI driver, and its texts file."""
IDOK, IDYES, IDNO = 1, 6, 7
MSGBOX_TEXT = 65535       # the static that holds a message box's text
PROGRESS = 1000           # the progress bar of dialog 102
INSTANCE_CLASS = "DRAVEL_STONE_SCANER_UNINST"

# Exit codes of an unattended run (-s).
EXIT_REMOVED, EXIT_COMMAND_LINE, EXIT_RUNNING, EXIT_NO_RIGHTS, EXIT_NO_LIBRARY, \
    EXIT_SECOND, EXIT_PARTIAL = 0, 2, 3, 4, 5, 6, 8


def texts(machine, where=None):
    """The texts file beside the machine's uninstaller."""
    from machine import Ini
    folder = where or machine.install_dir
    return Ini(machine.unix(folder + r"\uninstaller.ini"), machine.gui.codec)


def message_box(driver, pid, title, timeout=15000):
    """The message box of that title that the process shows: (hwnd, text)."""
    box = driver.wait_window(cls="#32770", title=title, pid=pid, timeout=timeout)
    controls = driver.controls(box["hwnd"], fonts=False)["controls"]
    text = [c["text"] for c in controls if c["id"] == MSGBOX_TEXT]
    return box["hwnd"], (text[0] if text else None)


def answer(driver, box, button):
    driver.click(window=box, id=button)
    driver.wait_gone(box)


def shown_windows(driver, pid):
    return driver.windows(pid=pid, visible=True)
