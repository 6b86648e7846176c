#!/usr/bin/python3
"""Photographs every page a person meets, in English and in Japanese: the
setup wizard from the language choice to the finish page (with the folder
browser, the question about an empty mail server, the quit question and the
copy progress dialog), the upgrade question over an older installation, then the uninstaller's confirmation (with two scans
waiting in the spool folder), progress and completion. Runs under Xvfb in a
Wine virtual desktop (frames and captions drawn) in a GUI prefix of its own,
and writes full-size pictures into the folder given (one per page and
language, named <locale>-<page>.png).

Wine's shell opens a folder window for each program group that setup's
Program Manager conversation shows; those windows are closed before the
finish page is photographed. The copy progress dialog is up for about half a second on the sample medium,
so the medium of these pictures carries a stand-in shared file of 2 GB
(sparse on disk): copying it keeps the dialog up long enough to be seen. The
uninstaller's progress dialog stays while it retries a log folder that holds
a folder of the user's, as it does on a real machine."""
import os
import pathlib
import shutil
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", ROOT / "build" / "x86_64"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "support" / "gui_driver"))
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "setup"))
from gui_session import GuiSession  # noqa: E402
from wizard import CANCEL, IDNO, IDOK, IDYES, NEXT, Medium, Wizard, clean_machine, unix_of  # noqa: E402

LANGUAGES = {"en": ("eng", "English"), "ja": ("jpn", "Japanese")}
UNINSTALL = r"C:\windows\TarnwickUninst.exe -cFiles_Deliv"
LOG_FOLDER = r"C:\Program Files\Dravelstone\Tarnwick\Log"
SPOOL_FOLDER = r"C:\Program Files\Dravelstone\Tarnwick\Spool"
COPY_PROGRESS = 1050


def copy_dialog(driver, pid, timeout=30.0):
    """The copy progress dialog (its caption is the wizard's own, as the
    main dialog's is): the window that holds the progress bar."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for window in driver.windows(cls="#32770", pid=pid):
            controls = driver.controls(window["hwnd"], fonts=False)["controls"]
            if any(c["id"] == COPY_PROGRESS and c["class"] == "msctls_progress32" for c in controls):
                return window["hwnd"]
        time.sleep(0.1)
    raise AssertionError("no copy progress dialog")


def close_folder_windows(driver, quiet=0.0, bound=30.0):
    """Closes the folder windows that Wine's shell opens, some seconds later,
    when setup's Program Manager conversation shows a group: they belong to
    the shell, not to the programs photographed, and would cover them. With
    quiet, goes on until none has appeared for that many seconds."""
    last = time.monotonic()
    end = last + bound
    while True:
        windows = driver.windows(cls="ExplorerWClass", visible=True)
        for window in windows:
            driver.close_window(window["hwnd"])
            driver.wait_gone(window["hwnd"])
        now = time.monotonic()
        if windows:
            last = now
        if now - last >= quiet or now > end:
            return
        time.sleep(0.2)


def walk(gui, locale, work):
    folder, language = LANGUAGES[locale]
    shots = []

    def shot(name):
        close_folder_windows(driver)
        path = gui.screenshot("%s-%s" % (locale, name))
        shots.append(path)

    clean_machine(gui)
    medium = Medium(BUILD / "medium", work / ("medium-" + locale), gui.codec)
    with open(medium.folder / "program" / "common" / "tvformat.dat", "r+b") as stand_in:
        stand_in.truncate(2 << 30)
    driver = gui.driver()
    try:
        wizard = Wizard(gui, driver, medium, folder, "")
        wizard.start()
        dialog = wizard.language_dialog()
        driver.select(window=dialog, id=1114, text=language)
        shot("01-language")
        driver.click(window=dialog, id=1)
        wizard.wait_main()
        shot("02-welcome")
        wizard.next(expect=1)
        shot("03-licence")
        wizard.next(expect=2)
        shot("04-destination")
        driver.click(window=wizard.pages[2], id=1035)
        browser = driver.wait_window(title=wizard.msg.get("TITLE", "DIRECTRY"), pid=wizard.pid)["hwnd"]
        shot("05-folder-browser")
        driver.click(window=browser, id=2)
        driver.wait_gone(browser)
        wizard.next(expect=3)
        shot("06-group")
        wizard.next(expect=5)
        wizard.press(NEXT)
        box, _ = wizard.message_box()
        shot("07a-empty-server-question")
        wizard.answer(box, IDNO)
        driver.settext(window=wizard.pages[5], id=1010, text="smtp.example.com")
        driver.settext(window=wizard.pages[5], id=1011, text="Scan Administrator")
        driver.settext(window=wizard.pages[5], id=1012, text="admin@example.com")
        shot("07-settings")
        wizard.press(CANCEL)
        box, _ = wizard.message_box()
        shot("08-quit-question")
        wizard.answer(box, IDNO)
        wizard.press(NEXT)
        copy_dialog(driver, wizard.pid)
        # Past the dialog's half-second start: the copy is under way.
        time.sleep(1.0)
        shot("09-copy-progress")
        wizard.wait_page(4, timeout=300000)
        close_folder_windows(driver, quiet=2.0)
        driver.sync(wizard.main)
        shot("10-finish")
        wizard.press(NEXT)
        driver.wait_exit(wizard.pid, timeout=20000)

        # The same medium over an older installation asks to upgrade it.
        delivery = r"HKLM\Software\Dravelstone\ScannerLibrary\DeliveryUtility"
        gui.run(["reg", "add", delivery, "/v", "Version", "/d", "1.5.0", "/f"])
        wizard = Wizard(gui, driver, medium, folder, "")
        wizard.start("-l" + folder + " NoLic")
        wizard.wait_main()
        box, _ = wizard.message_box(timeout=30000)
        shot("02a-upgrade-question")
        wizard.answer(box, IDNO)
        driver.wait_exit(wizard.pid, timeout=20000)
        gui.run(["reg", "add", delivery, "/v", "Version", "/d", "2.0.0", "/f"])

        unix_of(gui, LOG_FOLDER + r"\archive").mkdir(parents=True, exist_ok=True)
        # Two jobs the delivery utility left and no mailer sent yet.
        for name in ("scan0001.tif", "scan0001.dat", "scan0002.tif", "scan0002.dat"):
            unix_of(gui, SPOOL_FOLDER + "\\" + name).write_bytes(b"waiting")
        pid = driver.start(UNINSTALL)
        box = driver.wait_window(cls="#32770", pid=pid, timeout=20000)["hwnd"]
        shot("11-uninstall-question")
        driver.click(window=box, id=IDYES)
        driver.wait_gone(box)
        progress = driver.wait_window(cls="#32770", pid=pid, timeout=20000)["hwnd"]
        shot("12-uninstall-progress")
        driver.wait_gone(progress, timeout=60000)
        box = driver.wait_window(cls="#32770", pid=pid, timeout=20000)["hwnd"]
        shot("13-uninstall-complete")
        driver.click(window=box, id=IDOK)
        driver.wait_exit(pid, timeout=30000)
    finally:
        driver.close()
        shutil.rmtree(medium.folder, ignore_errors=True)
        clean_machine(gui, [r"C:\Program Files\Dravelstone"])
    return shots


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else BUILD / "screenshots-readme")
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    gui = GuiSession(BUILD / "screenshot-wineprefix", BUILD, out)
    gui.start("en")
    try:
        with tempfile.TemporaryDirectory() as work:
            for locale in LANGUAGES:
                gui.set_locale(locale)
                for path in walk(gui, locale, pathlib.Path(work)):
                    print(path)
    finally:
        gui.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
