"""The removal after the token keeper kept a job: the answered question
takes the kept job with the spool folder, the outcome record with the work
folder and the keeper's queue key with the settings key."""
from machine import HKLM, SETTINGS_KEY
from uninstall import IDOK, IDYES, answer, message_box, texts


def test_removal_after_a_kept_job_leaves_nothing_of_the_queue(gui, driver, machine):
    command = machine.install()
    inst = machine.install_dir
    for name in ("scan0002.tif", "scan0002.dat"):
        machine.write(inst + "\\spool\\" + name, b"kept job " + name.encode())
    machine.write(inst + r"\work\TOLVEX_OUTCOME_0123456789abcdef.txt",
                  b"TARNWICK JOB OUTCOME 1\r\nJOB=scan0002\r\nSCAN=scan0002.tif\r\nTRIES=4\r\nCODE=21\r\n"
                  b"TIME=1797000000\r\nFIRST=1796990000\r\nREASON=Could not connect to the mail server\r\n")
    machine.list.set("Extra_Deliv", "Folder02", inst + r"\work")
    machine.reg_import(["[%s\\%s\\Queue]" % (HKLM, SETTINGS_KEY), '"TestMinuteSeconds"=dword:00000001',
                        '"Ended scan0002"=dword:6b1d2f00', '"Notice scan0002"="TARNWICK JOB OUTCOME 1"'])
    assert machine.registry(SETTINGS_KEY + r"\Queue") != {}
    ini = texts(machine)
    caption, done_title = ini.get("TITLE", "DIALOG"), ini.get("TITLE", "MSGBOX")
    pid = driver.start(command)

    box, question = message_box(driver, pid, caption)
    assert "1 unsent scans" in question, question
    answer(driver, box, IDYES)
    box, _ = message_box(driver, pid, done_title, timeout=30000)
    answer(driver, box, IDOK)
    assert driver.wait_exit(pid, timeout=20000) == 0
    machine.wait_finished()

    left = [name for name in machine.files() if name.startswith("Programs\\Dravelstone\\")]
    assert left == [], left
    assert machine.registry(SETTINGS_KEY) == {}
