"""The first programs of a brand-new Wine prefix, started the moment
scripts/wine-prefix.sh returns, run normally; and where Wine's desktop has
no display driver at all, no program reports success for work it did not do.

The prefix is this folder's own, made in a temporary folder and removed
afterwards (never the shared test prefix)."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

from helpers import WINE64, WINESERVER, Wine, run_detached

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("TOLVEX_SOURCE_DIR", HERE.parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", SOURCE_DIR / "build" / "x86_64"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
import mail_sink  # noqa: E402
from wine_start import is_silent_start_failure, note_retry  # noqa: E402

INSTALL = r"C:\FirstRun"
SETTINGS = ["settings", "--serv", "127.0.0.1", "--dest-num", "1", "--from-num", "1",
            "--log-write", "0"]
BOOKS = ["books", "--dest", "1;Archive;archive@example.org", "--sender", "1;Scanner;scanner@example.com"]
UNFINISHED = "STATUS: Unknown error (the run did not finish: its window could not be created)"


@pytest.fixture(scope="module")
def wine():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="tolvex-first-run-"))
    w = Wine(folder / "prefix", BUILD_DIR, SOURCE_DIR)
    w.locale = "en"
    yield w
    w.stop()
    shutil.rmtree(folder, ignore_errors=True)


def make_prefix(wine):
    """scripts/wine-prefix.sh on the prefix, as a newcomer runs it."""
    result = run_detached(["/bin/sh", str(SOURCE_DIR / "scripts" / "wine-prefix.sh"), str(wine.prefix)],
                          wine.env(), timeout=600)
    assert result.returncode == 0, result


class Started:
    """A Windows program started now, not waited for."""

    def __init__(self, wine, args):
        self.wine, self.args = wine, [WINE64] + [str(a) for a in args]
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.process = subprocess.Popen(self.args, env=wine.env(), stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err)
        self.started = time.monotonic()

    def wait(self, timeout):
        """The exit code and how long the run took. A run that Wine could
        not start at all (see wine_start) is started again."""
        code = self.process.wait(timeout=timeout)
        lasted = time.monotonic() - self.started
        self.out.seek(0)
        self.err.seek(0)
        if is_silent_start_failure(code, self.out.read(), self.err.read()):
            note_retry(self.args, 0)
            again = time.monotonic()
            code = run_detached(self.args, self.wine.env(), timeout).returncode
            lasted = time.monotonic() - again
        return code, lasted


def job_files(wine, name):
    """A scan and its job file in a folder of drive C, as (scan, job) Windows paths."""
    folder = wine.prefix / "drive_c" / "jobs"
    folder.mkdir(exist_ok=True)
    (folder / (name + ".tif")).write_bytes(b"II*\x00a first scan")
    return r"C:\jobs\%s.tif" % name, r"C:\jobs\%s.dat" % name


def test_a_delivery_in_the_first_second_of_a_new_prefix(wine):
    controller, handler, port = mail_sink.start_sink()
    try:
        make_prefix(wine)
        ready = time.monotonic()
        scan, job = job_files(wine, "scan0001")
        # One start that installs, writes the job and delivers it, beside
        # five mailer runs for a job that is not there.
        delivery = Started(wine, [wine.tolvexctl, "batch"] + SETTINGS + ["--port", str(port),
                         "--then", "install", "--install-path", INSTALL,
                         "--texts", Wine.windows_path(SOURCE_DIR / "data" / "tarnwick.ini"),
                         "--then"] + BOOKS + ["--then", "create-log", "--period", "0",
                         "--then", "job", job, "--from", "1", "--to", "1", "--subject", "First ",
                         "--body", "The first scan.",
                         "--then", "deliver", "--mailer", Wine.windows_path(wine.mailer),
                         "-F", "scan0001.tif", "--scan", scan, "--job", job])
        missing = [Started(wine, [wine.mailer, "-Fmissing%d.tif" % i]) for i in range(5)]
        assert time.monotonic() - ready < 1.0, "the runs started within the first second"
        for run in missing:
            code, lasted = run.wait(timeout=120)
            # A run that worked ends with 25 after its one-second pause; one
            # whose window failed would end at once.
            assert code == 25 and lasted >= 1.0, (code, lasted)
        assert delivery.wait(timeout=300)[0] == 0
        mails = handler.wait_for(1, timeout=30)
    finally:
        controller.stop()
    assert [m["rcpt_tos"] for m in mails] == [["archive@example.org"]]
    log = wine.read_file(INSTALL + r"\Log\Tolvex.log")
    assert b"STATUS: Sent\r\nATTACH FILE: scan0001.tif(" in log
    assert not wine.unix_path(INSTALL + r"\Spool\scan0001.tif").exists()


def test_without_a_display_driver_no_program_reports_success(wine):
    """Wine's desktop process without a driver makes every window fail: the
    mailer ends with 25 and keeps the job, the unattended uninstaller ends
    with 7 and removes nothing; unattended setup makes no window and
    installs all the same. scripts/wine-prefix.sh then mends the prefix."""
    setup = BUILD_DIR / "medium" / "setup.exe"
    if not setup.exists():
        pytest.skip("no installation medium in the build tree")
    if not wine.prefix.exists():
        make_prefix(wine)
    assert wine.run(["reg", "delete", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/f"]).returncode == 0
    wine.stop()
    run_detached([WINESERVER, "-p"], wine.env(), timeout=60)
    run_detached([WINE64, "wineboot"], wine.env(), timeout=300)

    # What the first test installed by hand would stop setup (installed already).
    wine.run(["reg", "delete", r"HKLM\Software\Dravelstone", "/f"])
    answers = wine.prefix / "drive_c" / "answers.ini"
    answers.write_bytes(b"[Setup]\r\nLanguage=eng\r\nDestination=C:\\Tarnwick\r\nServer=127.0.0.1\r\n")
    assert wine.run([setup, r"-unattended:C:\answers.ini"], timeout=300).returncode == 0
    assert wine.unix_path(r"C:\Tarnwick\mailer.exe").exists()

    wine.ctl(*(["batch"] + SETTINGS + ["--then"] + BOOKS + ["--then", "create-log", "--period", "0"]))
    scan, job = job_files(wine, "scan0002")
    wine.ctl("job", job, "--from", "1", "--to", "1", "--subject", "Second ", "--body", "b")
    result = wine.ctl("deliver", "--mailer", r"C:\Tarnwick\mailer.exe", "-F", "scan0002.tif",
                      "--scan", scan, "--job", job, check=False)
    assert result.returncode == 25, result
    assert wine.unix_path(r"C:\Tarnwick\Spool\scan0002.tif").exists()
    assert wine.unix_path(r"C:\Tarnwick\Spool\scan0002.dat").exists()
    assert UNFINISHED.encode() in wine.read_file(r"C:\Tarnwick\Log\Tolvex.log")

    uninstall = [r"C:\windows\TarnwickUninst.exe", "-cFiles_Deliv", "-s", r"-logC:\uninstall.log"]
    assert wine.run(uninstall).returncode == 7
    assert wine.unix_path(r"C:\Tarnwick\mailer.exe").exists()
    assert b"refused: the main window cannot be made" in wine.read_file(r"C:\uninstall.log")

    # The script finds the driver missing, sets it and restarts the session.
    # The job that could not go out still waits in the spool folder, so the
    # unattended removal keeps that folder and says it removed only part.
    wine.stop()
    make_prefix(wine)
    assert wine.run(uninstall).returncode == 8
    assert not wine.unix_path(r"C:\Tarnwick\mailer.exe").exists()
    assert wine.unix_path(r"C:\Tarnwick\Spool\scan0002.tif").exists()
