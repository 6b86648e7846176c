"""The product's whole life on the GUI test prefix: installed from the sample
medium by setup's unattended mode, a scan delivered by the installed mailer
(and one left in the spool folder by a refused connection), then removed by
the uninstaller started from the uninstall entry's command line exactly as
the system starts it and answered through the GUI driver. Afterwards the
prefix's files and registry are what they were before the installation,
apart from the uninstall list, which stays with DelivUtility=0."""
import os
import pathlib
import socket
import subprocess
import sys

import pytest

from uninstall import IDOK, IDYES, answer, message_box

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "support"))
import mail_sink  # noqa: E402
import prefix_state  # noqa: E402

WINE64 = "/usr/lib/wine/wine64"
UNINSTALL_ENTRY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TarnwickScanToMail"
DESTINATION = r"C:\Program Files\Dravelstone\Tarnwick"
GROUP = "Tarnwick Scan-to-Mail"


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def remove_installation(gui):
    """Takes away what a failed run may have left, so that the next starts clean."""
    for key in (r"HKLM\Software\Dravelstone", UNINSTALL_ENTRY):
        gui.run(["reg", "delete", key, "/f"])
    for rel in ("windows/ZTFList.ini", "windows/TarnwickUninst.exe", "windows/TarnwickUninst.ini",
                "windows/system32/ztsock32.dll", "Program Files/Dravelstone"):
        path = gui.drive_c / rel
        if path.exists():
            subprocess.run(["rm", "-rf", str(path)], check=False)
    for folder, dirs, names in os.walk(gui.drive_c):
        lower = folder.lower()
        for name in dirs + names:
            if (name == GROUP and lower.endswith("/programs")) or \
                    (name.startswith("Tarnwick") and lower.endswith("/startup")) or \
                    (name == "Dravelstone" and lower.endswith("/documents")):
                subprocess.run(["rm", "-rf", os.path.join(folder, name)], check=False)


@pytest.fixture
def engine_medium(gui, driver):
    medium = gui.build_dir / "medium"
    if not (medium / "program" / "uninst" / "TarnwickUninst.exe").exists():
        pytest.skip("the medium does not install the uninstaller yet (no install engine)")
    remove_installation(gui)
    yield medium
    remove_installation(gui)


# Windows XP, the product's system: there the mailer keeps its address books
# where setup records them. (From Vista on the mailer writes them into the
# Windows folder while setup records the Common Documents folder, so they
# would stay behind.)
@pytest.mark.wine_env(version="winxp")
def test_install_deliver_and_remove_leaves_the_machine_as_it_was(gui, driver, engine_medium,
                                                                  tmp_path):
    assert not (gui.drive_c / "windows" / "ZTFList.ini").exists(), "an earlier list is left"
    before = prefix_state.snapshot(gui.drive_c, gui.env())
    controller, sink, port = mail_sink.start_sink(folder=str(tmp_path / "mail"))
    try:
        answers = tmp_path / "answers.ini"
        answers.write_bytes(("[Setup]\r\nLanguage=eng\r\nDestination=%s\r\nGroup=%s\r\n"
                             "Server=127.0.0.1\r\nAdminName=Scan Admin\r\n"
                             "AdminAddress=admin@example.com\r\nLog=%s\r\n" % (
                                 DESTINATION, GROUP, gui.windows_path(tmp_path / "setup.log"))
                             ).encode(gui.codec))
        assert gui.run([engine_medium / "setup.exe",
                        "-unattended:" + gui.windows_path(answers)], timeout=180) == 0

        ctl = gui.build_dir / "tools" / "tolvexctl.exe"
        (tmp_path / "scan0001.tif").write_bytes(b"II*\x00a scan")
        (tmp_path / "scan0002.tif").write_bytes(b"II*\x00a second scan")

        def deliver(name):
            return subprocess.run(
                [WINE64, str(ctl), "batch", "job", gui.windows_path(tmp_path / (name + ".dat")),
                 "--from", "1", "--to", "1", "--subject", "Scan ", "--body", "See attached.",
                 "--then", "deliver", "--mailer", DESTINATION + "\\mailer.exe",
                 "-F", name + ".tif", "--scan", gui.windows_path(tmp_path / (name + ".tif")),
                 "--job", gui.windows_path(tmp_path / (name + ".dat"))],
                env=gui.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, timeout=120).stdout.decode(gui.codec, "replace")

        setup_steps = ["settings", "--port", str(port), "--dest-num", "1", "--from-num", "1",
                       "--log-write", "0", "--then", "books", "--dest",
                       "1;Archive;archive@example.org", "--sender", "1;Scanner;scanner@example.com",
                       "--then", "create-log", "--period", "0"]
        assert gui.run([ctl, "batch"] + setup_steps, timeout=120) == 0
        out = deliver("scan0001")
        assert len(sink.wait_for(1, timeout=30)) == 1, out
        # A refused connection keeps the second scan in the spool folder.
        closed = closed_port()
        assert gui.run([ctl, "settings", "--port", str(closed)], timeout=60) == 0
        out = deliver("scan0002")
        install = gui.drive_c / "Program Files" / "Dravelstone" / "Tarnwick"
        for name in ("spool", "log"):
            found = [p for p in install.iterdir() if p.name.lower() == name]
            assert found and any(found[0].iterdir()), (name, out)
    finally:
        controller.stop()

    # Removal, started as the system's software list starts it.
    command = gui.reg_query(UNINSTALL_ENTRY, "UninstallString")
    assert command == r"C:\windows\TarnwickUninst.exe -cFiles_Deliv"
    pid = driver.start(command)
    box, _ = message_box(driver, pid, "Tarnwick Scan-to-Mail Uninstaller")
    answer(driver, box, IDYES)
    box, text = message_box(driver, pid, "Complete", timeout=60000)
    gui.screenshot("round_trip_complete")
    answer(driver, box, IDOK)
    assert driver.wait_exit(pid, timeout=20000) == 0
    gui.wait_until(lambda: not (gui.drive_c / "windows" / "TarnwickUninst.exe").exists(), 20,
                   "the uninstaller's own file to go")
    gui.wait_until(lambda: not list(gui.drive_c.glob("users/*/[Tt]emp/uninst_*.exe")), 20,
                   "the temporary copy to go")

    listed = (gui.drive_c / "windows" / "ZTFList.ini").read_bytes().decode(gui.codec)
    assert "DelivUtility=0" in listed
    assert not install.exists()
    # Nothing else of the machine touched.
    added, gone, changes = prefix_state.differences(
        before, prefix_state.snapshot(gui.drive_c, gui.env()), ["windows/ztflist.ini"])
    assert not added and not gone and not changes, \
        "left behind: %r\ngone: %r\nregistry: %r" % (added, gone, changes[:40])
