"""Wine session, installation and program-run helpers of the end-to-end tests.

Every Wine program runs with stdin from /dev/null and its output sent to
files, never to pipes: a Wine background service started on the way would
inherit the pipes and keep them open after the program ended.
"""
import os
import pathlib
import shutil
import subprocess
import tempfile

from wine_start import START_ATTEMPTS, is_silent_start_failure, note_retry

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
LOCALES = {"en": "en_US.UTF-8", "de": "de_DE.UTF-8", "ja": "ja_JP.UTF-8"}
# Python's name for the ANSI code page each locale gives the Windows side.
ANSI_CODEC = {"en": "cp1252", "de": "cp1252", "ja": "cp932"}

SETTINGS_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility"

DEFAULT_DESTINATIONS = [
    "1;Alice;alice@example.com",
    "2;Bob;bob@example.org",
    "3;Carol;carol@example.net",
]
DEFAULT_SENDERS = [
    "1;Sender One;sender1@example.com",
    "2;Sender Two;sender2@example.com;account2;secret2",
]

RESULT_OK = 0
RESULT_BAD_CHARSET = 11
RESULT_DOMAIN_REFUSED = 12
RESULT_UNKNOWN_DESTINATION = 13
RESULT_NO_SENDER = 14
RESULT_UNKNOWN_SENDER = 15
RESULT_OTHER_FAILURE = 25


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout_bytes = stdout
        self.stderr_bytes = stderr
        self.stdout = stdout.decode("latin-1")
        self.stderr = stderr.decode("latin-1")

    def __repr__(self):
        return "Result(%d, stdout=%r, stderr=%r)" % (self.returncode, self.stdout, self.stderr)


PASSWORD_OPTIONS = ("--auth-pass", "--auth-pass-file", "--auth-pass-hex")


def redacted(args):
    """The arguments as a failing test may print them: passwords replaced."""
    shown = []
    hide_next = False
    for arg in map(str, args):
        if hide_next:
            shown.append("(password)")
        elif arg.count(";") >= 4 and shown and shown[-1] == "--sender":
            shown.append(";".join(arg.split(";")[:4] + ["(password)"]))
        else:
            shown.append(arg)
        hide_next = arg in PASSWORD_OPTIONS
    return shown


def run_detached(args, env, timeout, cwd=None):
    """Runs a command with stdin from /dev/null and output into files."""
    for attempt in range(START_ATTEMPTS):
        result = run_detached_once(args, env, timeout, cwd)
        if not (args and args[0] == WINE64
                and is_silent_start_failure(result.returncode, result.stdout, result.stderr)):
            break
        note_retry(redacted(args), attempt)
    return result


def run_detached_once(args, env, timeout, cwd=None):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            completed = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=err, timeout=timeout, cwd=cwd)
        except subprocess.TimeoutExpired:
            out.seek(0)
            err.seek(0)
            raise AssertionError("%s did not end within %s s; output %r %r"
                                 % (redacted(args), timeout, out.read(), err.read()))
        out.seek(0)
        err.seek(0)
        return Result(completed.returncode, out.read(), err.read())


class Wine:
    """One Wine prefix with a warm wineserver for the whole session."""

    def __init__(self, prefix, build_dir, source_dir):
        self.prefix = pathlib.Path(prefix)
        self.build_dir = pathlib.Path(build_dir)
        self.source_dir = pathlib.Path(source_dir)
        self.tolvexctl = self.build_dir / "tools" / "tolvexctl.exe"
        self.mailer = self.build_dir / "mailer" / "mailer.exe"
        self.locale = None
        self.version = "unknown"

    # ------------------------------------------------------------ environment

    def env(self, locale=None):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.prefix)
        env["WINEDEBUG"] = "-all"
        env["LC_ALL"] = LOCALES[locale or self.locale or "en"]
        env.pop("DISPLAY", None)
        return env

    @property
    def codec(self):
        return ANSI_CODEC[self.locale or "en"]

    def start(self, locale):
        """Creates the prefix when needed and (re)starts the wineserver in locale."""
        self.stop()
        script = self.source_dir / "scripts" / "wine-prefix.sh"
        result = run_detached(["/bin/sh", str(script), str(self.prefix)], self.env(locale),
                              timeout=300)
        if result.returncode != 0:
            raise AssertionError("wine-prefix.sh failed: %r" % result)
        self.locale = locale

    def stop(self):
        env = self.env()
        run_detached([WINESERVER, "-k"], env, timeout=60)
        # Wait for the old server to be gone before a new one takes the prefix.
        run_detached([WINESERVER, "-w"], env, timeout=60)

    def set_locale(self, locale):
        """System language and ANSI code page follow the wineserver's start locale."""
        if locale not in LOCALES:
            raise ValueError("unknown locale %r" % locale)
        if locale != self.locale:
            self.stop()
            run_detached([WINESERVER, "-p"], self.env(locale), timeout=60)
            # Warm Wine's services now, detached from any test's output.
            run_detached([WINE64, "wineboot"], self.env(locale), timeout=300)
            self.locale = locale

    def set_version(self, version):
        """Windows version reported to programs: "win98", "win2k", "winxp", ...;
        None removes the setting (Wine's default, an NT 6 version)."""
        if version == self.version:
            return
        if version is None:
            result = self.run(["reg", "delete", r"HKCU\Software\Wine", "/v", "Version", "/f"])
        else:
            result = self.run(["reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d",
                               version, "/f"])
        if version is not None and result.returncode != 0:
            raise AssertionError("cannot set the Windows version: %r" % result)
        self.version = version

    def ensure(self, locale, version):
        self.set_locale(locale)
        self.set_version(version)

    # ------------------------------------------------------------ programs

    def run(self, args, timeout=120, cwd=None):
        """Runs a Windows program (path or built-in name) with arguments;
        cwd (a Unix folder) becomes its current folder and drive."""
        return run_detached([WINE64] + [str(a) for a in args], self.env(), timeout, cwd=cwd)

    def ctl(self, *args, check=True, timeout=120, cwd=None):
        """Runs tolvexctl; with check, a non-zero exit fails the test."""
        result = self.run([self.tolvexctl] + list(args), timeout=timeout, cwd=cwd)
        if check and result.returncode != 0:
            raise AssertionError("tolvexctl %s failed: %r" % (" ".join(redacted(args)), result))
        return result

    def reg_query(self, key, value):
        """(type, data text) of one value as `reg query` prints it, or None."""
        result = self.run(["reg", "query", key, "/v", value])
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[0] == value:
                return parts[1], (parts[2] if len(parts) > 2 else "")
        return None

    # ------------------------------------------------------------ paths

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    def unix_path(self, windows_path):
        """The Unix path of a C:\\ or Z:\\ path, matching names without regard to case."""
        drive, _, rest = windows_path.partition(":")
        parts = [p for p in rest.split("\\") if p]
        if drive.upper() == "Z":
            return pathlib.Path("/", *parts)
        if drive.upper() != "C":
            raise ValueError("no mapping for %r" % windows_path)
        path = self.drive_c
        for part in parts:
            candidate = path / part
            if not candidate.exists() and path.is_dir():
                for entry in path.iterdir():
                    if entry.name.lower() == part.lower():
                        candidate = entry
                        break
            path = candidate
        return path

    def read_file(self, windows_path):
        """Bytes of a file in the prefix, named by its Windows path."""
        return self.unix_path(windows_path).read_bytes()

    @staticmethod
    def windows_path(unix_path):
        """The Z:\\ path under which Wine programs see a Unix file."""
        return "Z:" + str(pathlib.Path(unix_path).resolve()).replace("/", "\\")

    def windows_folder(self):
        return self.unix_path("C:\\windows")

    def common_documents(self):
        found = self.reg_query(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\explorer"
                               r"\Shell Folders", "Common Documents")
        return found[1] if found else "C:\\users\\Public\\Documents"


class Installation:
    """One installation of the delivery programs, owned by one test."""

    def __init__(self, wine, folder, scratch):
        self.wine = wine
        self.folder = folder                # Windows path
        self.scratch = pathlib.Path(scratch)

    # ------------------------------------------------------------ set-up

    def setup(self, destinations, senders):
        """Settings, folders, mail texts, address books and the log file in
        one start of tolvexctl."""
        texts = self.wine.source_dir / "data" / "tarnwick.ini"
        args = ["batch", "settings", "--reset", "--serv", "127.0.0.1",
                "--admin-addr", "admin@example.com", "--admin-name", "Administrator",
                "--dest-num", str(len(destinations)), "--from-num", str(len(senders)),
                "--log-write", "0",
                "--then", "install", "--install-path", self.folder]
        if texts.exists():
            args += ["--texts", Wine.windows_path(texts)]
        args += ["--then"] + self.books_args(destinations, senders)
        args += ["--then", "create-log", "--period", "0"]
        self.ctl(*args)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)

    # ------------------------------------------------------------ programs

    def ctl(self, *args, check=True, timeout=120, cwd=None):
        return self.wine.ctl(*args, check=check, timeout=timeout, cwd=cwd)

    def settings(self, *args):
        return self.ctl("settings", *args)

    @staticmethod
    def books_args(destinations=(), senders=(), crlf=False, folder=None):
        args = ["books"]
        if crlf:
            args.append("--crlf")
        if folder:
            args += ["--folder", folder]
        for entry in destinations:
            args += ["--dest", entry]
        for entry in senders:
            args += ["--sender", entry]
        if not destinations and not senders:
            args.append("--empty")
        return args

    def books(self, destinations=(), senders=(), crlf=False, folder=None):
        return self.ctl(*self.books_args(destinations, senders, crlf, folder))

    def job(self, name="job.dat", charset=0, **fields):
        """Writes a job file into the test's scratch folder and returns its path.
        fields: from_name, from_, to, subject, body, sig1 .. sig4; a str is
        given as is (Wine converts it to the ANSI code page), bytes exactly."""
        options = {"from_name": "--from-name", "from_": "--from", "to": "--to",
                   "subject": "--subject", "body": "--body", "sig1": "--sig1",
                   "sig2": "--sig2", "sig3": "--sig3", "sig4": "--sig4"}
        path = self.scratch / name
        args = ["job", Wine.windows_path(path), "--charset", str(charset)]
        for key, value in fields.items():
            if value is None:
                continue
            option = options[key]
            if isinstance(value, bytes):
                if value:
                    args += [option + "-hex", value.hex()]
                else:
                    file = self.scratch / ("empty_" + key)
                    file.write_bytes(b"")
                    args += [option + "-file", Wine.windows_path(file)]
            else:
                args += [option, value]
        self.ctl(*args)
        return path

    def scan_file(self, name="scan.tif", data=b"II*\x00scan"):
        path = self.scratch / name
        path.write_bytes(data)
        return path

    def deliver(self, switch, name=None, job=None, scan=None, timeout=120, cwd=None):
        """Runs the mailer through `tolvexctl deliver`. switch is "-F", "-D",
        "-E" (with name) or None with name as the raw argument text; cwd (a
        Unix folder) is the mailer's current folder."""
        args = ["deliver", "--mailer", self.wine.mailer, "--timeout", str(timeout)]
        if switch is None:
            args += ["--args", name]
        else:
            args += [switch, name]
        if job is not None:
            args += ["--job", Wine.windows_path(job)]
        if scan is not None:
            args += ["--scan", Wine.windows_path(scan)]
        return self.ctl(*args, check=False, timeout=timeout + 30, cwd=cwd)

    def check(self, job=None, name="scan.tif", switch="-D", scan=True):
        """A Check-mode run on a job placed in the spool folder as the scan's job."""
        scan_path = self.scan_file("scan_input.bin") if scan else None
        return self.deliver(switch, name, job=job, scan=scan_path)

    # ------------------------------------------------------------ state

    @property
    def path(self):
        return self.wine.unix_path(self.folder)

    @property
    def spool(self):
        return self.wine.unix_path(self.folder + "\\Spool")

    @property
    def log_folder(self):
        return self.wine.unix_path(self.folder + "\\Log")

    @property
    def work(self):
        """Where a run keeps its recipient and message files."""
        return self.wine.unix_path(self.folder + "\\Work")

    def registry(self):
        """{value name: (type, bytes)} of the settings key; AUTHPASS as None bytes."""
        result = self.ctl("settings", "--show", "--hex")
        values = {}
        for line in result.stdout.splitlines():
            fields = line.split("\t")
            if len(fields) != 4:
                continue
            name, kind, size, data = fields
            values[name] = (kind, None if data.startswith("(") else bytes.fromhex(data))
            assert data.startswith("(") or len(values[name][1]) == int(size)
        return values

    def mail_count(self):
        value = self.registry().get("MailCount")
        return None if value is None else value[1][0]

    def address_book_folder(self, version):
        """Where the mailer looks for the books under that Windows version."""
        if version in ("win2k", "winxp"):
            return self.wine.common_documents() + "\\Dravelstone\\DeliveryUtility"
        return "C:\\windows"

