#!/usr/bin/python3
"""Delivery benchmark: the real mailer.exe under Wine against Postfix's
smtp-sink on loopback, beside curl's SMTP upload of the same scan as a base64
MIME attachment.

For each scan size it prints the median over several runs of
  wall      the mailer process from start to exit (or curl's),
  net       wall minus the fixed one-second pause after QUIT (mailer only),
  MB/s      scan megabytes per second of net time,
  peak      the process's peak resident memory,
  start, compose, send   the mailer's phases, told apart by watching its
            temporary files in the install folder.
Then the two targets: at 100 MB compose plus send within a fifth of curl's
time, and peak memory that does not grow with the scan (spread <= 1 MB).

A benchmark, not a test: it exits 0 whatever the figures are, and says
clearly what was missed. Usage:
  /usr/bin/python3 tests/bench/bench_delivery.py [--build-dir DIR] [--prefix DIR]
      [--sizes 1,10,100] [--repeat 3]
Defaults: build/x86_64 and build/wineprefix, or TOLVEX_BUILD_DIR and
TOLVEX_WINEPREFIX. Every Wine program runs with stdin from /dev/null and its
output in files: Wine's background services inherit pipes and keep them open.
"""
import argparse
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sink(scratch):
    port = free_port()
    program = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"
    if not os.path.exists(program):
        raise Failed("smtp-sink is missing: scripts/install-deps.sh installs postfix")
    args = [program]
    if os.geteuid() == 0:
        args += ["-u", "nobody"]
    args += ["-c", "127.0.0.1:%d" % port, "100"]
    log = open(scratch / "smtp-sink.txt", "wb")
    sink = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    for _ in range(100):
        if sink.poll() is not None:
            raise Failed("smtp-sink ended at once: %s" % (scratch / "smtp-sink.txt").read_text())
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return sink, port
        except OSError:
            time.sleep(0.05)
    sink.terminate()
    raise Failed("smtp-sink does not answer on port %d" % port)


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
                 "--dest-num", "1", "--from-num", "1", "--log-write", "0")
        shutil.rmtree(self.unix_path(INSTALL_FOLDER), ignore_errors=True)
        install = ["install", "--install-path", INSTALL_FOLDER]
        texts = SOURCE_DIR / "data" / "tarnwick.ini"
        if texts.exists():
            install += ["--texts", self.windows_path(texts)]
        self.ctl(*install)
        self.ctl("books", "--dest", "1;Receiver;receiver@example.com",
                 "--sender", "1;Scanner;scanner@example.com")
        self.ctl("create-log", "--period", "0")
        self.job = self.scratch / "job.dat"
        self.ctl("job", self.windows_path(self.job), "--charset", "0", "--from", "1",
                 "--to", "1", "--subject", "Bench scan ", "--body", "Your scan is attached.")
        self.install = self.unix_path(INSTALL_FOLDER)
        self.spool = self.unix_path(INSTALL_FOLDER + "\\Spool")
        if not self.spool.is_dir():
            raise Failed("no spool folder at %s" % self.spool)

    def deliver(self, scan, name, timeout=600):
        """One Send-mode run of the mailer itself: (wall s, peak MB, phases).
        phases: seconds from the start until the encoded attachment file
        appears (process start), until it is closed (compose), until the
        message file is closed after QUIT (connect and send), or None when a
        file was not seen. The files are watched in the install folder."""
        shutil.copyfile(scan, self.spool / name)
        shutil.copyfile(self.job, self.spool / (name.rsplit(".", 1)[0] + ".dat"))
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
                present = {entry.lower().split("_")[0] for entry in os.listdir(self.install)}
                for kind in ("encoded", "tmpattfiles"):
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
        phases = (seen.get("encoded+"), seen.get("encoded-"), seen.get("tmpattfiles-"))
        return wall, peak, phases

    def curl(self, scan, port):
        args = ["curl", "-s", "smtp://127.0.0.1:%d" % port, "--mail-from", "a@example.com",
                "--mail-rcpt", "b@example.com",
                "-F", "=@%s;type=image/tiff;encoder=base64" % scan, "-H", "Subject: bench"]
        code, wall, peak, output = timed(args, self.env, self.scratch)
        if code != 0:
            raise Failed("curl: exit %d\n%s" % (code, output))
        return wall, peak


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def phase_split(runs):
    """Median seconds of process start, compose, and connect plus send."""
    starts, composes, sends = [], [], []
    for _, _, (appeared, encoded, sent) in runs:
        starts.append(appeared)
        composes.append(encoded - appeared if None not in (appeared, encoded) else None)
        sends.append(sent - encoded if None not in (encoded, sent) else None)
    return median(starts), median(composes), median(sends)


def figure(value, form="%8.2f"):
    return form % value if value is not None else "%8s" % "?"


def main():
    options = parse_args()
    sizes = [int(s) for s in options.sizes.split(",") if s]
    load_before = os.getloadavg()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-", dir=str(SOURCE_DIR / "build")))
    sink = None
    rows = []
    try:
        sink, port = start_sink(scratch)
        bench = Bench(options.build_dir, options.prefix, scratch)
        bench.prepare(port)
        print("Delivery benchmark: mailer %s, prefix %s, smtp-sink on port %d, median of %d"
              % (bench.mailer, bench.prefix, port, options.repeat))
        print("load average before: %.2f %.2f %.2f on %d cores"
              % (load_before + (os.cpu_count(),)))
        sys.stdout.flush()
        for number, size in enumerate(sizes, 1):
            scan = scratch / ("scan%d.tif" % size)
            with open(scan, "wb") as f:
                for _ in range(size):
                    f.write(os.urandom(MB))
            name = "bench%04d.tif" % number
            mailer_runs = []
            for _ in range(options.repeat):
                mailer_runs.append(bench.deliver(scan, name))
                print("  %d MB mailer run: %.2f s, %.1f MB" % ((size,) + mailer_runs[-1][:2]))
                sys.stdout.flush()
            curl_runs = [bench.curl(scan, port) for _ in range(options.repeat)]
            rows.append((size,
                         (median(r[0] for r in mailer_runs), median(r[1] for r in mailer_runs)),
                         phase_split(mailer_runs),
                         (median(r[0] for r in curl_runs), median(r[1] for r in curl_runs))))
            scan.unlink()
    except (Failed, subprocess.TimeoutExpired) as failure:
        print("BENCHMARK FAILED: %s" % failure)
        return 0
    finally:
        if sink is not None:
            sink.terminate()
            sink.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    load_after = os.getloadavg()

    print()
    print("%6s | %7s %7s %7s %7s | %7s %7s %7s | %7s %7s %7s"
          % ("scan", "mailer", "net", "MB/s", "peak", "start", "compose", "send",
             "curl", "MB/s", "peak"))
    print("%6s | %7s %7s %7s %7s | %7s %7s %7s | %7s %7s %7s"
          % ("MB", "wall s", "s", "", "MB", "s", "s", "s", "wall s", "", "MB"))
    print("-" * 96)
    for size, (m_wall, m_peak), (start, compose, send), (c_wall, c_peak) in rows:
        net = max(m_wall - QUIT_PAUSE, 0.0)
        print("%6d | %7.2f %7.2f %7.1f %7.1f | %s %s %s | %7.2f %7.1f %7.1f"
              % (size, m_wall, net, size / net if net > 0 else float("inf"), m_peak,
                 figure(start, "%7.2f"), figure(compose, "%7.2f"), figure(send, "%7.2f"),
                 c_wall, size / c_wall if c_wall > 0 else float("inf"), c_peak))
    print("net: mailer wall time minus the fixed %.1f s pause after QUIT (includes the Wine"
          " process start)." % QUIT_PAUSE)
    print("start/compose/send: until the encoded attachment file appears, until it is closed,"
          " until the message file is closed after QUIT (watched every 5 ms).")
    print("load average after: %.2f %.2f %.2f" % load_after)
    if max(load_before[0], load_after[0]) > 1.0:
        print("NOTE: the machine was busy (1-minute load above 1 on %d cores); times may be"
              " inflated." % os.cpu_count())
    print()

    by_size = {size: (mailer, curl) for size, mailer, _, curl in rows}
    if 100 in by_size:
        (m_wall, _), (c_wall, _) = by_size[100]
        net, limit = m_wall - QUIT_PAUSE, c_wall / 5
        print("%s  100 MB compose+send <= curl/5: %.3f s against a limit of %.3f s (curl %.2f s)"
              % ("PASS" if net <= limit else "MISS", net, limit, c_wall))
    else:
        print("n/a   100 MB compose+send <= curl/5: no 100 MB run")
    peaks = [mailer[1] for mailer, _ in by_size.values()]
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
