"""A virtual display and a Wine prefix with a real display driver, for GUI tests.

GuiSession starts Xvfb on a free display number (Xvfb picks it), keeps a
Wine prefix of its own whose programs all run inside one Wine virtual
desktop of the screen's size (so windows get captions and frames drawn),
keeps a warm wineserver in the wanted locale, takes screenshots with
ImageMagick's import and reads their pixels.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from guidriver import Driver, DriverHung

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from wine_start import START_ATTEMPTS, is_silent_start_failure, note_retry  # noqa: E402

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
LOCALES = {"en": "en_US.UTF-8", "de": "de_DE.UTF-8", "ja": "ja_JP.UTF-8"}
ANSI_CODEC = {"en": "cp1252", "de": "cp1252", "ja": "cp932"}


def _detached(args, env, timeout):
    """Runs a command with no pipes of ours (Wine services it starts would
    inherit them) and returns its exit code. Its output goes to files, so
    that Wine's silent start failure (1 and nothing said) is told from a
    program's own ending and the run is started again."""
    for attempt in range(START_ATTEMPTS):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            if args[0] != WINE64 or not is_silent_start_failure(code, out.read(), err.read()):
                return code
        note_retry(args, attempt)
    return code


class Picture:
    """The pixels of a screenshot, read through ImageMagick as binary PPM."""

    def __init__(self, path):
        data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"],
                              stdout=subprocess.PIPE, check=True, timeout=60).stdout
        fields = []
        pos = 0
        while len(fields) < 4:      # P6, width, height, maximum
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]
        self.path = path

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def colours(self, rect):
        """The set of colours inside rect = (x, y, width, height)."""
        x0, y0, w, h = rect
        found = set()
        for y in range(y0, y0 + h):
            row = (y * self.width + x0) * 3
            chunk = self.pixels[row:row + w * 3]
            found.update(tuple(chunk[i:i + 3]) for i in range(0, len(chunk), 3))
        return found


class GuiSession:
    def __init__(self, prefix, build_dir, shots_dir, size=(1024, 768)):
        self.prefix = pathlib.Path(prefix)
        self.build_dir = pathlib.Path(build_dir)
        self.shots_dir = pathlib.Path(shots_dir)
        self.size = size
        self.driver_exe = self.build_dir / "tests" / "support" / "gui_driver" / "gui_driver.exe"
        self.display = None
        self.xvfb = None
        self.holder = None
        self.locale = None
        self.version = "unknown"   # set by the first set_version

    # ------------------------------------------------------------ environment

    def env(self, locale=None):
        env = dict(os.environ)
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", DISPLAY=self.display,
                   LC_ALL=LOCALES[locale or self.locale or "en"],
                   GUI_DRIVER_PROGRAM_LOG=self.windows_path(self.program_log))
        return env

    @property
    def program_log(self):
        """What the programs the driver starts write, a crash's backtrace among it."""
        return self.shots_dir / "programs.log"

    @property
    def codec(self):
        return ANSI_CODEC[self.locale or "en"]

    def start(self, locale="en"):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % self.size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number
        self.shots_dir.mkdir(parents=True, exist_ok=True)
        self._make_prefix()
        self._no_crash_dialog()
        self.set_locale(locale)

    def _no_crash_dialog(self):
        """A program that crashes ends, its backtrace in the program log:
        Wine's crash dialog would hold it (and with it every driver that
        asks its windows anything) until somebody closes the dialog."""
        if b'"ShowCrashDialog"=dword:00000000' in (self.prefix / "user.reg").read_bytes():
            return
        env = self.env("en")
        _detached([WINE64, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
                   "/t", "REG_DWORD", "/d", "0", "/f"], env, 120)
        _detached([WINESERVER, "-w"], env, 120)

    def _make_prefix(self):
        if (self.prefix / "system.reg").exists():
            return
        self.prefix.mkdir(parents=True, exist_ok=True)
        env = self.env("en")
        _detached([WINE64, "wineboot", "-i"], env, 600)
        # Every program in one virtual desktop of the screen's size: Wine then
        # draws captions and frames, which no window manager does here.
        _detached([WINE64, "reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop",
                   "/d", "Default", "/f"], env, 120)
        _detached([WINE64, "reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v",
                   "Default", "/d", "%dx%d" % self.size, "/f"], env, 120)
        _detached([WINESERVER, "-w"], env, 120)

    def set_locale(self, locale):
        """The system language and ANSI code page follow the wineserver's locale."""
        if locale == self.locale:
            return
        self.stop_wine()
        env = self.env(locale)
        _detached([WINESERVER, "-p"], env, 60)
        _detached([WINE64, "wineboot"], env, 300)
        # A hidden window that lives as long as the session keeps Wine's
        # desktop process up between two programs.
        self.holder = subprocess.Popen([WINE64, str(self.driver_exe), "--hold"], env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.locale = locale

    def set_version(self, version):
        """The Windows version programs see: "win98", "winxp", ... or None for Wine's default."""
        if version == getattr(self, "version", None):
            return
        if version is None:
            _detached([WINE64, "reg", "delete", r"HKCU\Software\Wine", "/v", "Version", "/f"],
                      self.env(), 120)
        elif _detached([WINE64, "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d",
                        version, "/f"], self.env(), 120) != 0:
            raise AssertionError("cannot set the Windows version " + version)
        self.version = version

    def set_desktop_size(self, width, height):
        """Resizes Wine's virtual desktop (the screen programs see); restarts Wine."""
        locale = self.locale
        _detached([WINE64, "reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v",
                   "Default", "/d", "%dx%d" % (width, height), "/f"], self.env(), 120)
        self.stop_wine()
        self.set_locale(locale)

    def stop_wine(self):
        if self.holder is not None:
            self.holder.terminate()
            try:
                self.holder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.holder.kill()
                self.holder.wait()
            self.holder = None
        if self.locale is not None:
            env = self.env()
            _detached([WINESERVER, "-k"], env, 60)
            _detached([WINESERVER, "-w"], env, 60)
            self.locale = None

    def recover(self, what):
        """After a driver that stopped answering: keeps what the machine
        shows (the screen and this prefix's processes) beside the
        screenshots, then restarts Wine in the same language so that the
        next scenario does not inherit a wedged session. Returns the path
        of the record."""
        folder = self.shots_dir / (self.locale or "en")
        folder.mkdir(parents=True, exist_ok=True)
        stamp = time.strftime("%H%M%S")
        what = "".join(c if c.isalnum() or c in "-_" else "_" for c in what)
        record = folder / ("hung_%s_%s.txt" % (stamp, what))
        lines = ["gui_driver stopped answering in %s at %s" % (what, time.strftime("%T"))]
        try:
            self.screenshot("hung_%s_%s" % (stamp, what))
            lines.append("screen: hung_%s_%s.png" % (stamp, what))
        except (subprocess.SubprocessError, OSError) as error:
            lines.append("no screenshot: %s" % error)
        lines.append("processes of this prefix:")
        lines += self._prefix_processes()
        lines.append("program log: %s" % self.program_log)
        record.write_text("\n".join(lines) + "\n")
        locale = self.locale
        self.stop_wine()
        self.set_locale(locale or "en")
        return record

    def _prefix_processes(self):
        wanted = ("WINEPREFIX=%s" % self.prefix).encode()
        out = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if wanted not in (entry / "environ").read_bytes().split(b"\0"):
                    continue
                args = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8",
                                                                                    "replace")
                state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
                wchan = (entry / "wchan").read_text()
            except OSError:
                continue
            out.append("  %s %s %-24s %s" % (entry.name, state, wchan, args.strip()))
        return out

    def stop(self):
        try:
            self.stop_wine()
        finally:
            if self.xvfb is not None:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait()
                self.xvfb = None

    # ------------------------------------------------------------ tools

    def driver(self):
        return Driver([WINE64, str(self.driver_exe)], self.env())

    def run(self, args, timeout=120):
        return _detached([WINE64] + [str(a) for a in args], self.env(), timeout)

    def screenshot(self, name):
        """Saves the whole screen as <shots>/<locale>/<name>.png and returns the path."""
        folder = self.shots_dir / (self.locale or "en")
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / (name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                       timeout=60)
        return path

    def picture(self, name):
        return Picture(self.screenshot(name))

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    @staticmethod
    def windows_path(unix_path):
        return "Z:" + str(pathlib.Path(unix_path).resolve()).replace("/", "\\")

    def reg_query(self, key, value):
        """The data of a string value as `reg query` prints it, or None when absent."""
        args = [WINE64, "reg", "query", key, "/v", value]
        for attempt in range(START_ATTEMPTS):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                code = subprocess.run(args, env=self.env(), stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=err, timeout=60).returncode
                out.seek(0)
                err.seek(0)
                data, errors = out.read(), err.read()
            # A missing value is reported on stdout; silence is a failed start.
            if not is_silent_start_failure(code, data, errors):
                break
            note_retry(args, attempt)
        text = data.decode(self.codec, "replace")
        if code != 0:
            return None
        for line in text.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[0] == value:
                return parts[2] if len(parts) > 2 else ""
        return None

    def wait_until(self, condition, timeout=10.0, what="condition"):
        """Bounded polling for something outside the driver's reach (files)."""
        end = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.05)


def open_session(build_dir, needed=()):
    """The session of a test folder: checks that the programs it needs are
    built, then starts the display and the GUI prefix (TOLVEX_GUI_WINEPREFIX,
    default <build>/gui-wineprefix; screenshots into TOLVEX_SCREENSHOT_DIR,
    default <build>/screenshots) in English."""
    build_dir = pathlib.Path(build_dir)
    for name in ("tests/support/gui_driver/gui_driver.exe",) + tuple(needed):
        if not (build_dir / name).exists():
            raise AssertionError("%s is missing: build the x86_64 tree first" % (build_dir / name))
    prefix = os.environ.get("TOLVEX_GUI_WINEPREFIX") or build_dir / "gui-wineprefix"
    shots = os.environ.get("TOLVEX_SCREENSHOT_DIR") or build_dir / "screenshots"
    session = GuiSession(prefix, build_dir, shots)
    session.start("en")
    return session


class ScenarioDriver:
    """One test's driver; ends what the test started and did not end."""

    def __init__(self, gui):
        self.gui = gui
        self.d = gui.driver()
        self.pids = []
        log = gui.program_log
        self.log_start = log.stat().st_size if log.exists() else 0

    def __getattr__(self, name):
        return getattr(self.d, name)

    def start(self, cmd, dir=None):
        pid = self.d.start(cmd, dir=dir)
        self.pids.append(pid)
        return pid

    def finish(self, what="scenario"):
        """Ends what the scenario started. A driver that stopped answering
        (during the test or here) leaves a wedged Wine session: it is
        recorded and Wine restarted, so one hang fails one test, not every
        test after it."""
        hung_here = None
        if self.d.proc.poll() is None and not self.d.hung:
            try:
                for pid in self.pids:
                    answer = self.d.request("wait_exit", pid=pid, timeout=0, check=False)
                    if not answer.get("ok"):
                        self.d.kill(pid)
            except DriverHung as error:
                hung_here = error
        self.d.close()
        if self.d.hung:
            record = self.gui.recover(what)
            if hung_here is not None:
                raise DriverHung("%s; see %s" % (hung_here, record))
        crash = self.crash_report()
        if crash:
            raise AssertionError("a program crashed during the scenario (%s):\n%s"
                                 % (self.gui.program_log, crash))

    def crash_report(self):
        """What Wine's debugger wrote of a crash since the scenario began."""
        log = self.gui.program_log
        if not log.exists():
            return None
        with open(log, "rb") as f:
            f.seek(self.log_start)
            text = f.read().decode("utf-8", "replace")
        at = text.find("Unhandled exception")
        if at < 0:
            return None
        end = text.find("Modules:", at)
        return text[at:end if end > 0 else at + 4000]
