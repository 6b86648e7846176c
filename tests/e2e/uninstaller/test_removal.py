"""The removal of what the uninstall list records, from lists written by hand
as this product's setup and the sibling product's setup write them: own
files, folders and keys always; the shared parts only with the last product."""
import pytest

from machine import APPLICATION_KEY, COMPONENT_KEY, HKLM, SETTINGS_KEY
from uninstall import (EXIT_PARTIAL, EXIT_REMOVED, IDOK, IDYES, PROGRESS, answer, message_box, texts)

OWN = [r"Programs\Dravelstone\Tarnwick\mailer.exe", r"Programs\Dravelstone\Tarnwick\tarnwick.ini",
       r"Programs\Dravelstone\Tarnwick\uninstaller.exe",
       r"Programs\Dravelstone\Tarnwick\uninstaller.ini",
       r"Programs\Dravelstone\Tarnwick\_Setup.dll",
       r"Programs\Dravelstone\Tarnwick\sub\readme.txt",
       "Menu\\Tarnwick Scan-to-Mail\\Mailer.lnk",
       r"Programs\Dravelstone\Tarnwick\log\2026_12.log",
       r"Programs\Dravelstone\Tarnwick\spool\scan0001.tif"]
OWN_FOLDERS = ["Programs\\Dravelstone\\Tarnwick\\", "Programs\\Dravelstone\\",
               "Programs\\Dravelstone\\Tarnwick\\sub\\", "Programs\\Dravelstone\\Tarnwick\\log\\",
               "Programs\\Dravelstone\\Tarnwick\\spool\\", "Menu\\Tarnwick Scan-to-Mail\\", "Menu\\"]
COMMON = [r"Common\common.dll", r"Common\scanlib.dll", "Common\\"]
COMPONENT = [r"Sys\ztsock32.dll", "Sys\\"]
# Never the product's: the user's file keeps "Programs", the list its folder.
OTHERS = ["Programs\\", r"Programs\user-notes.txt", "ZTFList.ini", r"FileUtil\fileutil.exe",
          "FileUtil\\", "FileUtil\\empty\\"]


def key(path):
    return HKLM + "\\" + path


def check_own_parts_gone(machine, before, after):
    for name in OWN + OWN_FOLDERS:
        assert name in before["files"], name
        assert name not in after["files"], "%s was left behind" % name
    assert not [k for k in after["company"] if k.lower().startswith(key(SETTINGS_KEY).lower())], \
        "the delivery settings key or one of its sub-keys is still there"
    assert after["entry"] == {}, "the uninstall entry is still there"
    for name in OTHERS:
        assert after["files"].get(name) == before["files"][name], name
    assert machine.list.get("Utility", "DelivUtility") == "0"


def test_through_the_dialog_with_the_other_product_installed(gui, driver, machine):
    """Yes to the confirmation: the progress dialog removes the product's own
    parts, the common files and the component stay for the file utility, and
    a log folder holding a sub-folder keeps it (after ten tries)."""
    command = machine.install(file_utility="1")
    machine.write(machine.install_dir + r"\log\archive\2025_01.log", b"kept")
    before = machine.snapshot()
    ini = texts(machine)     # read now: the removal deletes the file
    caption, done_title, done_text = (ini.get("TITLE", "DIALOG"), ini.get("TITLE", "MSGBOX"),
                                      ini.get("STATIC", "MSGBOX00"))
    pid = driver.start(command)

    box, question = message_box(driver, pid, caption)
    assert question == ini.get("STATIC", "DIALOG00_D") + "\n" + ini.get("STATIC", "DIALOG01")
    answer(driver, box, IDYES)
    # The progress dialog is up while the log folder is tried ten times.
    dialog = driver.wait_window(cls="#32770", title=caption, pid=pid)
    bars = [c for c in driver.controls(dialog["hwnd"], fonts=False)["controls"]
            if c["id"] == PROGRESS]
    assert bars and bars[0]["class"].lower() == "msctls_progress32" and bars[0]["visible"]
    gui.screenshot("uninstaller_progress")
    box, done = message_box(driver, pid, done_title, timeout=30000)
    assert done == done_text
    gui.screenshot("uninstaller_complete")
    answer(driver, box, IDOK)
    assert driver.wait_exit(pid, timeout=20000) == 0
    machine.wait_finished()

    after = machine.snapshot()
    log_files = [r"Programs\Dravelstone\Tarnwick\log\2026_12.log"]
    kept = ["Programs\\Dravelstone\\Tarnwick\\", "Programs\\Dravelstone\\",
            "Programs\\Dravelstone\\Tarnwick\\log\\", "Programs\\Dravelstone\\Tarnwick\\log\\archive\\",
            r"Programs\Dravelstone\Tarnwick\log\archive\2025_01.log"]
    for name in OWN + OWN_FOLDERS:
        if name in kept:
            assert name in after["files"], "%s should stay: it holds the user's archive" % name
        else:
            assert name not in after["files"], "%s was left behind" % name
    for name in log_files + [r"Programs\Dravelstone\Tarnwick\log\archive\2025_01.log"]:
        assert (name in after["files"]) == (name not in log_files)
    for name in COMMON + COMPONENT + OTHERS:
        assert after["files"].get(name) == before["files"][name], name
    assert after["files"][r"Common\common.dll"] is True, "still read-only"
    assert key(SETTINGS_KEY) not in after["company"]
    assert after["company"][key(APPLICATION_KEY)] == before["company"][key(APPLICATION_KEY)]
    assert key(r"Software\Dravelstone\ScannerLibrary\FileUtility") in after["company"]
    assert after["entry"] == {}
    assert machine.list.get("Utility", "DelivUtility") == "0"
    assert machine.list.get("Utility", "FileUtility") == "1"


@pytest.mark.parametrize("other_user", [False, True], ids=["last-user", "component-shared"])
def test_last_product_takes_the_shared_parts(gui, driver, machine, other_user):
    """Without the file utility the common files go, read-only ones too, with
    the product's value under the component's Application key; the component's
    files and keys go only when no other product's value is left there. A
    second run with the same list removes nothing new."""
    command = machine.install(file_utility="0", other_component_user=other_user)
    # Sub-keys of the delivery settings (the security settings, an OAuth
    # registration) go with it.
    machine.reg_import(["[%s\\%s\\Security]" % (HKLM, SETTINGS_KEY), '"SMTP SECURITY"=dword:00000001',
                        "[%s\\%s\\OAuth\\scanner]" % (HKLM, SETTINGS_KEY), '"ClientId"="x"'])
    before = machine.snapshot()
    assert key(SETTINGS_KEY + r"\OAuth\scanner") in before["company"]
    assert before["files"][r"Common\common.dll"] is True
    log = machine.base + r"\removal.log"
    assert gui.run((command + " -s -log" + log).split(" ")) == EXIT_REMOVED
    machine.wait_finished(log)
    logged = machine.unix(log).read_bytes().decode(gui.codec)
    print(logged)   # shown when the test fails
    after = machine.snapshot()
    check_own_parts_gone(machine, before, after)
    for name in COMMON:
        assert name not in after["files"], name
    assert key(r"Software\Dravelstone\ScannerLibrary") not in after["company"]
    if other_user:
        for name in COMPONENT:
            assert name in after["files"], name
        assert after["company"][key(APPLICATION_KEY)] == {'"ScanFileUtility"': "dword:00000001"}
        assert after["company"][key(COMPONENT_KEY)] == before["company"][key(COMPONENT_KEY)]
    else:
        for name in COMPONENT:
            assert name not in after["files"], name
        # Nothing of the company is left, not even its empty key.
        assert after["company"] == {}
    assert "deleted " + machine.base + r"\Common\common.dll" in logged
    assert "[Utility] DelivUtility=0" in logged and "exit code 0" in logged

    # Again with the same list (the first uninstaller is gone with the
    # product): the own flag is 0, so nothing more goes.
    machine.write(machine.base + r"\Common\scanlib.dll", b"reinstalled by the file utility")
    second = machine.copy_uninstaller(machine.base + r"\Again")
    again = machine.snapshot()
    assert gui.run([second] + command.split(" ")[1:] + ["-s"]) == EXIT_REMOVED
    assert machine.snapshot() == again
    assert machine.list.get("Utility", "DelivUtility") == "0"


def test_list_records_that_could_harm_the_machine_are_refused(gui, driver, machine):
    """Relative, network, over-long and dot-climbing records are refused, and
    folders of the system (here a shell folder, empty, and one with a file)
    are never removed or emptied, whatever the list says. The log says what
    was refused and why."""
    command = machine.install(file_utility="1")
    shelf = machine.base + r"\Shelf"           # becomes a shell folder of the user
    shelf_full = machine.base + r"\ShelfFull"   # one with a file of the user in it
    machine.unix(shelf).mkdir()
    victim = machine.write(machine.base + r"\victim.txt", b"not the product's")
    machine.write(shelf_full + r"\letter.txt", b"the user's letter")
    shell_key = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
    machine.reg_import(["[%s]" % shell_key, '"Tolvex Test Shelf"="%s"' % shelf.replace("\\", "\\\\"),
                        '"Tolvex Test Shelf Full"="%s"' % shelf_full.replace("\\", "\\\\")])
    try:
        lst = machine.list
        long_name = machine.base + "\\" + "n" * 300
        for name, value in (("FILE08", r"victim.txt"), ("FILE09", r"\\localhost\c$\victim.txt"),
                            ("FILE10", machine.base + r"\Programs\..\victim.txt"),
                            ("FILE11", long_name)):
            lst.set("Files_Deliv", name, value)
        for name, value in (("PATH03", "C:\\"), ("PATH04", shelf),
                            ("PATH05", r"C:\Program Files")):
            lst.set("Paths_Deliv", name, value)
        lst.set("Extra_Deliv", "Folder02", shelf_full)
        log = machine.base + r"\removal.log"
        assert gui.run(command.split(" ") + ["-s", "-log" + log]) == EXIT_REMOVED
        machine.wait_finished(log)
        assert victim.read_bytes() == b"not the product's"
        assert machine.unix(shelf).is_dir()
        assert machine.unix(shelf_full + r"\letter.txt").read_bytes() == b"the user's letter"
        assert gui.drive_c.joinpath("Program Files").is_dir()
        logged = machine.unix(log).read_bytes().decode(gui.codec)
        for line in ("refused file victim.txt: not a full path with a drive letter",
                     r"refused file \\localhost\c$\victim.txt: a network or device path",
                     "refused file %s\\Programs\\..\\victim.txt: a component of dots" % machine.base,
                     "refused folder C:\\: a drive root",
                     "kept %s: a folder of the system" % shelf,
                     "refused data folder %s: a folder of the system" % shelf_full):
            assert line in logged, line
        assert ": longer than 259 characters" in logged
        # The rest of the removal went on.
        assert not machine.exists(machine.install_dir + r"\mailer.exe")
    finally:
        machine.reg_import(["[%s]" % shell_key, '"Tolvex Test Shelf"=-',
                            '"Tolvex Test Shelf Full"=-'])


@pytest.mark.wine_env(locale="ja")
def test_folder_named_with_a_backslash_second_byte_goes_with_its_empty_parents_only(
        gui, driver, machine):
    """Under a Japanese system: 表 is 0x95 0x5C in Shift_JIS. The walk up from
    A\\表\\B removes B and 表 (emptied) and stops at A, which holds a file."""
    inner = machine.base + "\\A\\表\\B"
    machine.write(inner + "\\scan.txt", b"product file")
    machine.write(machine.base + "\\A\\表\\note.txt", b"product file")
    machine.write(machine.base + "\\A\\keep.txt", b"the user's")
    machine.write_list({
        "Files_Deliv": {"FILE00": inner + "\\scan.txt", "FILE01": machine.base + "\\A\\表\\note.txt"},
        "Paths_Deliv": {"PATH00": inner},
        "Utility": {"DelivUtility": "1", "FileUtility": "1"},
    })
    assert machine.list.get("Paths_Deliv", "PATH00").encode("cp932").count(b"\x95\x5c") == 1
    program = machine.copy_uninstaller(machine.base + r"\Uninst")
    assert gui.run([program, "-cFiles_Deliv", "-f" + machine.list_path, "-s"]) == 0
    files = machine.files()
    assert "A\\" in files and "A\\keep.txt" in files
    assert not [name for name in files if name.startswith("A\\表")], files
    assert machine.list.get("Utility", "DelivUtility") == "0"


def test_without_a_section_only_empty_folders_of_the_file_utility_and_the_entry_go(
        gui, driver, machine):
    """No "-c": the section is "FILES", which no setup writes. The empty
    sub-folders of the file utility's installation folder and the delivery
    utility's uninstall entry go; nothing else, and no flag is written."""
    command = machine.install(file_utility="1")
    before = machine.snapshot()
    no_section = command.replace(" -cFiles_Deliv", "")
    assert gui.run(no_section.split(" ") + ["-s"]) == EXIT_REMOVED
    after = machine.snapshot()
    assert after["entry"] == {}
    assert after["company"] == before["company"]
    assert "FileUtil\\empty\\" not in after["files"]
    assert {k: v for k, v in before["files"].items() if k != "FileUtil\\empty\\"} == after["files"]
    assert machine.list.get("Utility", "DelivUtility") == "1"


def test_unattended_removal_keeps_the_spool_folder_while_scans_wait_to_be_sent(gui, driver, machine):
    """Nobody can be asked: waiting jobs stay with their spool folder, the
    rest goes, and the run ends as a partial removal."""
    command = machine.install()
    spool = machine.install_dir + "\\spool"
    for name in ("scan0002.tif", "scan0002.dat", "scan0003.tif", "scan0003.dat"):
        machine.write(spool + "\\" + name, b"waiting job " + name.encode())
    log = machine.base + "\\removal.log"
    assert gui.run(command.split(" ") + ["-s", "-log" + log]) == EXIT_PARTIAL
    machine.wait_finished(log)
    files = machine.files()
    kept = [name for name in files if name.startswith("Programs\\Dravelstone\\Tarnwick\\")]
    assert sorted(kept) == sorted(["Programs\\Dravelstone\\Tarnwick\\"] +
                                  ["Programs\\Dravelstone\\Tarnwick\\spool\\" + n for n in
                                   ("", "scan0001.tif", "scan0002.tif", "scan0002.dat", "scan0003.tif",
                                    "scan0003.dat")])
    text = machine.unix(log).read_bytes().decode(gui.codec)
    assert "spool folder %s: 2 unsent scans" % spool in text
    assert "kept %s: 2 unsent scans" % spool in text
