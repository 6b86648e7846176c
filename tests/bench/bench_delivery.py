#!/usr/bin/python3
"""Delivery benchmark: the real mailer.exe under Wine against Postfix's
smtp-sink on loopback, beside the limit of that sink and curl's SMTP upload
of the same scan as a base64 MIME attachment.

For each scan size it prints the median over several runs of
  wall      the mailer process from start to exit (or curl's),
  net       wall minus the fixed one-second pause after QUIT (mailer only),
  MB/s      scan megabytes per second of net time,
  peak      the process's peak resident memory,
  start     until the mailer's first run file appears (process start and
            preparation), and
  work      from then until the message file is closed after QUIT (compose,
            connect and send), both seen by watching the work folder
            (<install>\Work),
  limit     a raw socket that sends the same mail (the same header lines and
            base64 lines, encoded beforehand) to the same sink: what the sink
            itself allows,
  x limit   net as a multiple of the limit: the median over the runs of each
            mailer run against the limit run just before it (the machine is
            shared, so a pair sees the same load); work and curl's wall time
            against the median limit.
Then, over TLS (STARTTLS to tests/support/tls_sink.c, a small OpenSSL sink
built for the run that reads as fast as a raw push writes, so that it is not
what limits the figures; the certificate made by openssl for the run and
not checked): the mailer's net time and peak memory, curl's time for the
same MIME upload (-F) and for the ready message (-T) over TLS to the same
sink.
The TLS limit is a raw TLS push: Python's OpenSSL saying STARTTLS to the
same sink and sending the same ready mail (encoded beforehand), from
connecting until the reply to the end of data; the mailer's TLS net time is
printed as a multiple of it.
Then the waits: a job for 10 recipients (1 MB scan) through a proxy that
holds every server reply for 200 ms (tests/support/delay_proxy.py), to
smtp-sink with PIPELINING and, for comparison, to one that does not list it
(-p): how often the mailer waited for the server and how long it took.
Then the targets: at 100 MB the mailer's net time within 1.3 times the
limit; over TLS at 100 MB the mailer's net time within 1.5 times the raw
TLS push and within one fifth more than curl's; at most 6 waits for the
10-recipient job with PIPELINING; and peak memory that does not grow with
the scan (spread <= 1 MB), plain and over TLS.

A benchmark, not a test: it exits 0 whatever the figures are, and says
clearly what was missed. Usage:
  /usr/bin/python3 tests/bench/bench_delivery.py [--build-dir DIR] [--prefix DIR]
      [--sizes 1,10,100] [--repeat 3]
Defaults: build/x86_64 and build/wineprefix, or TOLVEX_BUILD_DIR and
TOLVEX_WINEPREFIX. Every Wine program runs with stdin from /dev/null and its
output in files: Wine's background services inherit pipes and keep them open.
"""
import argparse
import base64
import ssl
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

WINE64 = "/usr/lib/wine/wine64"
TIME = "/usr/bin/time"
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
INSTALL_FOLDER = "C:\\TolvexBench"
QUIT_PAUSE = 1.0          # the send loop waits this long after QUIT
MB = 1024 * 1024
TARGET_RATIO = 1.3        # mailer net time against the raw-socket limit
TLS_TARGET_RATIO = 1.2    # mailer net time over TLS against curl's over TLS
TLS_LIMIT_RATIO = 1.5     # mailer net time over TLS against the raw TLS push
WAIT_TARGET = 6           # waits for the 10-recipient job with PIPELINING
PROXY_DELAY = 0.2
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import delay_proxy  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.environ.get("TOLVEX_BUILD_DIR")
                        or str(SOURCE_DIR / "build" / "x86_64"))
    parser.add_argument("--prefix", default=os.environ.get("TOLVEX_WINEPREFIX")
                        or str(SOURCE_DIR / "build" / "wineprefix"))
    parser.add_argument("--sizes", default="1,10,100", help="scan sizes in MB")
    parser.add_argument("--repeat", type=int, default=3)
    return parser.parse_args()


class Failed(Exception):
    pass


def run_to_files(args, env, scratch, timeout=600):
    """Runs a program with stdin from /dev/null and output into files; returns
    (exit code, stdout text, stderr text)."""
    out_path, err_path = scratch / "out.txt", scratch / "err.txt"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        code = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout).returncode
    return (code, out_path.read_text("latin-1"), err_path.read_text("latin-1"))


def read_time_file(path):
    """(wall seconds, peak MB) from /usr/bin/time -f "%e %M"; the figures stand
    on the last line, an earlier one may say "Command exited ..."."""
    fields = path.read_text().split()
    return float(fields[-2]), int(fields[-1]) / 1024.0


def timed(args, env, scratch, timeout=600):
    """Runs args under /usr/bin/time; (exit code, wall seconds, peak MB, output)."""
    time_file = scratch / "time.txt"
    code, out, err = run_to_files([TIME, "-f", "%e %M", "-o", str(time_file)] + args, env,
                                  scratch, timeout)
    wall, peak = read_time_file(time_file)
    return code, wall, peak, out + err


def make_scan(path, size_mb):
    """Writes size_mb megabytes of random bytes to path (a scan that does not
    compress); returns path."""
    with open(path, "wb") as f:
        for _ in range(size_mb):
            f.write(os.urandom(MB))
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_answering(sink, port, name, log_path):
    """(sink, port) once the sink takes connections; Failed when it ended or
    stays silent for about five seconds."""
    for _ in range(100):
        if sink.poll() is not None:
            raise Failed("%s ended at once: %s" % (name, log_path.read_text()))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return sink, port
        except OSError:
            time.sleep(0.05)
    sink.terminate()
    raise Failed("%s does not answer on port %d" % (name, port))


def start_sink(scratch, options=(), log_name="smtp-sink.txt"):
    port = free_port()
    program = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"
    if not os.path.exists(program):
        raise Failed("smtp-sink is missing: scripts/install-deps.sh installs postfix")
    args = [program]
    if os.geteuid() == 0:
        args += ["-u", "nobody"]
    args += list(options) + ["-c", "127.0.0.1:%d" % port, "100"]
    log = open(scratch / log_name, "wb")
    sink = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    return wait_until_answering(sink, port, "smtp-sink", scratch / log_name)


def build_tls_sink(scratch):
    """Compiles tests/support/tls_sink.c against the system's OpenSSL into the
    scratch folder; returns the program's path."""
    program = scratch / "tls_sink"
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not compiler:
        raise Failed("no C compiler for the TLS sink: scripts/install-deps.sh installs one")
    result = subprocess.run([compiler, "-O2", "-o", str(program),
                             str(SOURCE_DIR / "tests" / "support" / "tls_sink.c"), "-lssl", "-lcrypto"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise Failed("the TLS sink does not build (libssl-dev missing?):\n%s"
                     % result.stdout.decode("latin-1"))
    return program


def start_tls_sink(scratch):
    """The benchmark's OpenSSL sink with a self-signed certificate; (process, port)."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    str(scratch / "sink.key"), "-out", str(scratch / "sink.pem"), "-days", "2",
                    "-subj", "/CN=localhost"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port = free_port()
    log = open(scratch / "tls-sink.txt", "wb")
    sink = subprocess.Popen([str(build_tls_sink(scratch)),
                             "--port", str(port), "--cert", str(scratch / "sink.pem"),
                             "--key", str(scratch / "sink.key")],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    return wait_until_answering(sink, port, "the TLS sink", scratch / "tls-sink.txt")


class Bench:
    def __init__(self, build_dir, prefix, scratch):
        self.build_dir = pathlib.Path(build_dir).resolve()
        self.prefix = pathlib.Path(prefix).resolve()
        self.scratch = scratch
        self.mailer = self.build_dir / "mailer" / "mailer.exe"
        self.tolvexctl = self.build_dir / "tools" / "tolvexctl.exe"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")
        self.env.pop("DISPLAY", None)

    def wine(self, *args):
        code, out, err = run_to_files([WINE64] + [str(a) for a in args], self.env, self.scratch)
        return code, out + err

    def ctl(self, *args):
        code, output = self.wine(self.tolvexctl, *args)
        if code != 0:
            raise Failed("tolvexctl %s: exit %d\n%s" % (" ".join(args), code, output))
        return output

    @staticmethod
    def windows_path(path):
        return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")

    def unix_path(self, windows_path):
        # Only plain C:\ paths below drive_c whose names the tool created as given.
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def prepare(self, port):
        for program in (self.mailer, self.tolvexctl):
            if not program.exists():
                raise Failed("%s is missing: build the x86_64 tree first" % program)
        code, out, err = run_to_files(["/bin/sh", str(SOURCE_DIR / "scripts" / "wine-prefix.sh"),
                                       str(self.prefix)], self.env, self.scratch)
        if code != 0:
            raise Failed("wine-prefix.sh failed:\n%s%s" % (out, err))
        self.ctl("settings", "--reset", "--serv", "127.0.0.1", "--port", str(port),
                 "--admin-addr", "admin@example.com", "--admin-name", "Administrator",
                 "--dest-num", "10", "--from-num", "1", "--log-write", "0")
        shutil.rmtree(self.unix_path(INSTALL_FOLDER), ignore_errors=True)
        install = ["install", "--install-path", INSTALL_FOLDER]
        texts = SOURCE_DIR / "data" / "tarnwick.ini"
        if texts.exists():
            install += ["--texts", self.windows_path(texts)]
        self.ctl(*install)
        self.ctl("books", "--dest", "1;Receiver;receiver@example.com",
                 *[a for n in range(2, 11) for a in ("--dest", "%d;R%d;r%d@example.com" % (n, n, n))],
                 "--sender", "1;Scanner;scanner@example.com")
        self.ctl("create-log", "--period", "0")
        self.job = self.scratch / "job.dat"
        self.ctl("job", self.windows_path(self.job), "--charset", "0", "--from", "1",
                 "--to", "1", "--subject", "Bench scan ", "--body", "Your scan is attached.")
        self.job10 = self.scratch / "job10.dat"
        self.ctl("job", self.windows_path(self.job10), "--charset", "0", "--from", "1",
                 "--to", ",".join(str(n) for n in range(1, 11)), "--subject", "Bench scan ",
                 "--body", "Your scan is attached.")
        self.install = self.unix_path(INSTALL_FOLDER)
        # A run's recipient files (TOLVEX_DESTADDR_...) and message file
        # (TmpAttFiles_...) are made in the work folder.
        self.work = self.unix_path(INSTALL_FOLDER + "\\Work")
        self.spool = self.unix_path(INSTALL_FOLDER + "\\Spool")
        if not self.spool.is_dir():
            raise Failed("no spool folder at %s" % self.spool)

    def deliver(self, scan, name, timeout=600, job=None):
        """One Send-mode run of the mailer itself: (wall s, peak MB, phases).
        phases: seconds from the start until the first run file appears in
        the work folder, and until the message file is closed after QUIT, or
        None when a file was not seen."""
        shutil.copyfile(scan, self.spool / name)
        shutil.copyfile(job or self.job, self.spool / (name.rsplit(".", 1)[0] + ".dat"))
        time_file = self.scratch / "time.txt"
        args = [TIME, "-f", "%e %M", "-o", str(time_file), WINE64, str(self.mailer),
                "-F" + name]
        seen = {}
        with open(self.scratch / "out.txt", "wb") as out, \
                open(self.scratch / "err.txt", "wb") as err:
            start = time.monotonic()
            process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err)
            while process.poll() is None:
                now = time.monotonic() - start
                if now > timeout:
                    process.kill()
                    process.wait()
                    raise Failed("mailer -F%s did not end within %d s" % (name, timeout))
                try:
                    present = {entry.lower().split("_")[0] for entry in os.listdir(self.work)}
                except FileNotFoundError:
                    present = set()
                for kind in ("tolvex", "tmpattfiles"):
                    if kind in present and kind + "+" not in seen:
                        seen[kind + "+"] = now
                    if kind not in present and kind + "+" in seen and kind + "-" not in seen:
                        seen[kind + "-"] = now
                time.sleep(0.005)
        code = process.returncode
        if code != 0:
            raise Failed("mailer -F%s: exit %d\n%s%s" % (
                name, code, (self.scratch / "out.txt").read_text("latin-1"),
                (self.scratch / "err.txt").read_text("latin-1")))
        if (self.spool / name).exists():
            raise Failed("mailer -F%s exited 0 but left its scan in the spool folder" % name)
        wall, peak = read_time_file(time_file)
        appeared = [seen[k] for k in ("tolvex+", "tmpattfiles+") if k in seen]
        phases = (min(appeared) if appeared else None, seen.get("tmpattfiles-"))
        return wall, peak, phases

    def use_server(self, port, tls):
        """Points the settings at a sink: plain, or STARTTLS without the
        certificate check (the sink's certificate is self-signed)."""
        self.ctl("settings", "--port", str(port), "--smtp-security", "1" if tls else "0",
                 "--smtp-verify", "0" if tls else "1")

    def curl(self, scan, port, tls=False, ready_message=None):
        """curl's SMTP upload: the scan as a base64 MIME attachment (-F), or,
        with ready_message, that file as it is (-T); over STARTTLS with tls."""
        args = ["curl", "-s", "smtp://127.0.0.1:%d" % port, "--mail-from", "a@example.com",
                "--mail-rcpt", "b@example.com"]
        if tls:
            args += ["--ssl-reqd", "--insecure"]
        if ready_message:
            args += ["-T", str(ready_message)]
        else:
            args += ["-F", "=@%s;type=image/tiff;encoder=base64" % scan, "-H", "Subject: bench"]
        code, wall, peak, output = timed(args, self.env, self.scratch)
        if code != 0:
            raise Failed("curl: exit %d\n%s" % (code, output))
        return wall, peak


def smtp_reply(stream):
    """Reads one (possibly multi-line) reply; returns its code."""
    while True:
        line = stream.readline()
        if not line:
            raise Failed("the sink closed the connection")
        if line[3:4] != b"-":
            return int(line[:3])


def raw_message(scan):
    """The mail as the mailer sends it: its header lines, the MIME head and the
    scan's base64 in 76-character lines with CR LF."""
    with open(scan, "rb") as f:
        data = f.read()
    encoded = base64.b64encode(data)
    lines = b"\r\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
    head = (b"Date: Thu, 05 Dec 2002 09:07:03 +0000\r\nFrom: Scanner <scanner@example.com>\r\n"
            b"To: Receiver<receiver@example.com>\r\nSubject: Bench scan 0001\r\n"
            b"Message-Id: <20021205090703.00@example.com>\r\nMIME-Version: 1.0\r\n"
            b"Content-Transfer-Encoding: 7bit\r\n"
            b"Content-Type: multipart/mixed; boundary=\"_B\"\r\nX-Mailer: bench\r\n\r\n"
            b"--_B\r\nContent-Type: text/plain; charset=us-ascii\r\n"
            b"Content-Transfer-Encoding: 7bit\r\n\r\nYour scan is attached.\r\n\r\n"
            b"--_B\r\nContent-Type: image/tiff; name=\"scan.tif\"\r\n"
            b"Content-Disposition: attachment;\r\n filename=\"scan.tif\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n")
    return head + lines + b"\r\n\r\n\r\n--_B--\r\n"


def raw_limit(message, port):
    """Seconds a plain socket needs to hand the ready message to the sink:
    from connecting until the reply to the end of data."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
        stream = s.makefile("rb")
        for command in (None, b"EHLO bench\r\n", b"MAIL FROM:<scanner@example.com>\r\n",
                        b"RCPT TO:<receiver@example.com>\r\n", b"DATA\r\n"):
            if command:
                s.sendall(command)
            if smtp_reply(stream) >= 400:
                raise Failed("the sink refused %r" % command)
        view = memoryview(message)
        for at in range(0, len(message), MB):
            s.sendall(view[at:at + MB])
        s.sendall(b".\r\n")
        if smtp_reply(stream) != 250:
            raise Failed("the sink refused the raw message")
        elapsed = time.monotonic() - start
        s.sendall(b"QUIT\r\n")
        smtp_reply(stream)
    return elapsed


def raw_tls_limit(message, port):
    """Seconds Python's OpenSSL needs to say STARTTLS to the TLS sink and hand
    it the ready message: from connecting until the reply to the end of data."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=600) as plain:
        stream = plain.makefile("rb")
        for command in (None, b"EHLO bench\r\n", b"STARTTLS\r\n"):
            if command:
                plain.sendall(command)
            if smtp_reply(stream) >= 400:
                raise Failed("the TLS sink refused %r" % command)
        with context.wrap_socket(plain, server_hostname="localhost") as s:
            stream = s.makefile("rb")
            for command in (b"EHLO bench\r\n", b"MAIL FROM:<scanner@example.com>\r\n",
                            b"RCPT TO:<receiver@example.com>\r\n", b"DATA\r\n"):
                s.sendall(command)
                if smtp_reply(stream) >= 400:
                    raise Failed("the TLS sink refused %r" % command)
            view = memoryview(message)
            for at in range(0, len(message), MB):
                s.sendall(view[at:at + MB])
            s.sendall(b".\r\n")
            if smtp_reply(stream) != 250:
                raise Failed("the TLS sink refused the raw message")
            elapsed = time.monotonic() - start
            s.sendall(b"QUIT\r\n")
            smtp_reply(stream)
    return elapsed


def measure_waits(bench, scratch, port, stepwise_port):
    """(waits, wall s) of the 10-recipient job through the delaying proxy,
    to a sink with PIPELINING and to one without."""
    scan = make_scan(scratch / "scan_waits.tif", 1)
    results = []
    for target in (port, stepwise_port):
        proxy = delay_proxy.DelayProxy(target, PROXY_DELAY)
        try:
            bench.ctl("settings", "--port", str(proxy.port))
            wall, _, _ = bench.deliver(scan, "waits001.tif", job=bench.job10)
            results.append((proxy.waits, wall))
        finally:
            proxy.stop()
    bench.ctl("settings", "--port", str(port))
    scan.unlink()
    return results


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def phase_split(runs):
    """Median seconds of process start and of compose plus send."""
    starts, works = [], []
    for _, _, (appeared, sent) in runs:
        starts.append(appeared)
        works.append(sent - appeared if None not in (appeared, sent) else None)
    return median(starts), median(works)


def figure(value, form="%8.2f"):
    return form % value if value is not None else "%8s" % "?"


def main():
    options = parse_args()
    sizes = [int(s) for s in options.sizes.split(",") if s]
    load_before = os.getloadavg()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-", dir=str(SOURCE_DIR / "build")))
    sink = None
    stepwise_sink = None
    tls_sink = None
    rows = []
    tls_rows = []
    waits = None
    try:
        sink, port = start_sink(scratch)
        stepwise_sink, stepwise_port = start_sink(scratch, ["-p"], "smtp-sink-stepwise.txt")
        tls_sink, tls_port = start_tls_sink(scratch)
        bench = Bench(options.build_dir, options.prefix, scratch)
        bench.prepare(port)
        print("Delivery benchmark: mailer %s, prefix %s, smtp-sink on port %d, median of %d"
              % (bench.mailer, bench.prefix, port, options.repeat))
        print("load average before: %.2f %.2f %.2f on %d cores"
              % (load_before + (os.cpu_count(),)))
        sys.stdout.flush()
        for number, size in enumerate(sizes, 1):
            scan = make_scan(scratch / ("scan%d.tif" % size), size)
            name = "bench%04d.tif" % number
            message = raw_message(scan)
            ready = scratch / "ready.eml"
            ready.write_bytes(message)
            # Each mailer run follows its own limit run, so that a pair sees
            # the same state of a shared machine; the ratio is taken per pair.
            limits, mailer_runs, ratios = [], [], []
            for _ in range(options.repeat):
                limits.append(raw_limit(message, port))
                mailer_runs.append(bench.deliver(scan, name))
                ratios.append(max(mailer_runs[-1][0] - QUIT_PAUSE, 0.0) / limits[-1])
                print("  %d MB raw-socket limit %.2f s, mailer run %.2f s, %.1f MB: net %.2f x limit"
                      % ((size, limits[-1]) + mailer_runs[-1][:2] + (ratios[-1],)))
                sys.stdout.flush()
            message_bytes = message
            del message
            curl_runs = [bench.curl(scan, port) for _ in range(options.repeat)]
            rows.append((size,
                         (median(r[0] for r in mailer_runs), median(r[1] for r in mailer_runs)),
                         phase_split(mailer_runs), median(limits),
                         (median(r[0] for r in curl_runs), median(r[1] for r in curl_runs)),
                         median(ratios)))
            bench.use_server(tls_port, True)
            tls_runs, tls_limits, tls_ratios = [], [], []
            for _ in range(options.repeat):
                tls_limits.append(raw_tls_limit(message_bytes, tls_port))
                tls_runs.append(bench.deliver(scan, name))
                tls_ratios.append(max(tls_runs[-1][0] - QUIT_PAUSE, 0.0) / tls_limits[-1])
                print("  %d MB raw TLS push %.2f s, mailer run over TLS: %.2f s, %.1f MB: net %.2f x TLS limit"
                      % ((size, tls_limits[-1]) + tls_runs[-1][:2] + (tls_ratios[-1],)))
                sys.stdout.flush()
            del message_bytes
            curl_tls = [bench.curl(scan, tls_port, tls=True) for _ in range(options.repeat)]
            curl_ready = [bench.curl(scan, tls_port, tls=True, ready_message=ready)
                          for _ in range(options.repeat)]
            bench.use_server(port, False)
            tls_rows.append((size, median(r[0] for r in tls_runs), median(r[1] for r in tls_runs),
                             median(r[0] for r in curl_tls), median(r[1] for r in curl_tls),
                             median(r[0] for r in curl_ready), median(tls_limits), median(tls_ratios)))
            ready.unlink()
            scan.unlink()
        waits = measure_waits(bench, scratch, port, stepwise_port)
    except (Failed, subprocess.TimeoutExpired) as failure:
        print("BENCHMARK FAILED: %s" % failure)
        return 0
    finally:
        for process in (sink, stepwise_sink, tls_sink):
            if process is not None:
                process.terminate()
                process.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    load_after = os.getloadavg()

    print()
    print("%6s | %7s %7s %7s %7s | %7s %7s | %7s | %7s %7s | %7s %7s %7s"
          % ("scan", "mailer", "net", "MB/s", "peak", "start", "work", "limit", "net", "work",
             "curl", "peak", "curl"))
    print("%6s | %7s %7s %7s %7s | %7s %7s | %7s | %7s %7s | %7s %7s %7s"
          % ("MB", "wall s", "s", "", "MB", "s", "s", "s", "x limit", "x limit", "wall s", "MB",
             "x limit"))
    print("-" * 112)
    for size, (m_wall, m_peak), (start, work), limit, (c_wall, c_peak), ratio in rows:
        net = max(m_wall - QUIT_PAUSE, 0.0)
        print("%6d | %7.2f %7.2f %7.1f %7.1f | %s %s | %7.2f | %7.2f %s | %7.2f %7.1f %7.2f"
              % (size, m_wall, net, size / net if net > 0 else float("inf"), m_peak,
                 figure(start, "%7.2f"), figure(work, "%7.2f"), limit, ratio,
                 figure(work / limit if work is not None else None, "%7.2f"),
                 c_wall, c_peak, c_wall / limit))
    print("net: mailer wall time minus the fixed %.1f s pause after QUIT (includes the Wine"
          " process start)." % QUIT_PAUSE)
    print("start/work: until the first run file appears in the work folder, then until the"
          " message file is closed after QUIT (watched every 5 ms).")
    print("limit: a raw socket sending the same mail, encoded beforehand, to the same sink;"
          " net x limit: the median of the ratios of each mailer run to the limit run just"
          " before it.")
    print()
    print("Over TLS (STARTTLS, tests/support/tls_sink.c, an OpenSSL sink):")
    print("%6s | %7s %7s %7s | %7s %7s | %7s %7s %7s | %7s %7s"
          % ("scan", "mailer", "net", "peak", "TLS", "net", "curl -F", "peak", "net", "curl -T", "net"))
    print("%6s | %7s %7s %7s | %7s %7s | %7s %7s %7s | %7s %7s"
          % ("MB", "wall s", "s", "MB", "limit s", "x limit", "wall s", "MB", "x curl", "wall s", "x curl"))
    print("-" * 102)
    for size, t_wall, t_peak, c_wall, c_peak, r_wall, t_limit, t_ratio in tls_rows:
        net = max(t_wall - QUIT_PAUSE, 0.0)
        print("%6d | %7.2f %7.2f %7.1f | %7.2f %7.2f | %7.2f %7.1f %7.2f | %7.2f %7.2f"
              % (size, t_wall, net, t_peak, t_limit, t_ratio, c_wall, c_peak, net / c_wall, r_wall,
                 net / r_wall))
    print("TLS limit: Python's OpenSSL pushing the same ready mail over STARTTLS to the same sink;"
          " net x limit: the median of the ratios of each mailer run to the push just before it.")
    print("curl -F: the scan as a base64 MIME attachment, as the mailer sends it; curl -T: the"
          " ready message as it is.")
    print("load average after: %.2f %.2f %.2f" % load_after)
    if max(load_before[0], load_after[0]) > 1.0:
        print("NOTE: the machine was busy (1-minute load above 1 on %d cores); times may be"
              " inflated." % os.cpu_count())
    print()

    by_size = {size: (mailer, limit, ratio) for size, mailer, _, limit, _, ratio in rows}
    if 100 in by_size:
        (m_wall, _), limit, ratio = by_size[100]
        net = m_wall - QUIT_PAUSE
        print("%s  100 MB mailer net time <= %.1f x the raw-socket limit: %.2f x (median of the"
              " pairs; medians %.3f s against %.3f s)"
              % ("PASS" if ratio <= TARGET_RATIO else "MISS", TARGET_RATIO, ratio, net, limit))
    else:
        print("n/a   100 MB mailer net time against the limit: no 100 MB run")
    if waits:
        (piped, piped_wall), (stepwise, stepwise_wall) = waits
        print()
        print("10 recipients, 1 MB scan, server replies held %.0f ms by a proxy:" % (PROXY_DELAY * 1000))
        print("  with PIPELINING    %2d waits, %.2f s wall" % (piped, piped_wall))
        print("  without PIPELINING %2d waits, %.2f s wall" % (stepwise, stepwise_wall))
        print()
        print("%s  10-recipient job with PIPELINING waits at most %d times: %d"
              % ("PASS" if piped <= WAIT_TARGET else "MISS", WAIT_TARGET, piped))
    tls_by_size = {row[0]: row for row in tls_rows}
    if 100 in tls_by_size:
        _, t_wall, _, c_wall, _, _, t_limit, t_ratio = tls_by_size[100]
        print("%s  100 MB mailer net time over TLS <= %.1f x the raw TLS push: %.2f x (median of the"
              " pairs; medians %.3f s against %.3f s)"
              % ("PASS" if t_ratio <= TLS_LIMIT_RATIO else "MISS", TLS_LIMIT_RATIO, t_ratio,
                 t_wall - QUIT_PAUSE, t_limit))
        net = t_wall - QUIT_PAUSE
        print("%s  100 MB mailer net time over TLS <= %.1f x curl's over TLS: %.3f s against %.3f s"
              " (%.2f x)" % ("PASS" if net <= TLS_TARGET_RATIO * c_wall else "MISS", TLS_TARGET_RATIO,
                             net, c_wall, net / c_wall))
    else:
        print("n/a   100 MB mailer net time over TLS: no 100 MB run")
    tls_peaks = [row[2] for row in tls_rows]
    if len(tls_peaks) >= 2:
        spread = max(tls_peaks) - min(tls_peaks)
        print("%s  peak memory over TLS spread %d..%d MB <= 1 MB: %.2f MB (%.1f to %.1f MB)"
              % ("PASS" if spread <= 1.0 else "MISS", min(tls_by_size), max(tls_by_size), spread,
                 min(tls_peaks), max(tls_peaks)))
    peaks = [mailer[1] for mailer, _, _ in by_size.values()]
    if len(peaks) >= 2:
        spread = max(peaks) - min(peaks)
        print("%s  peak memory spread %d..%d MB <= 1 MB: %.2f MB (%.1f to %.1f MB)"
              % ("PASS" if spread <= 1.0 else "MISS", min(by_size), max(by_size), spread,
                 min(peaks), max(peaks)))
    else:
        print("n/a   peak memory spread: needs two sizes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
