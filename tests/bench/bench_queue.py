#!/usr/bin/python3
"""Retry queue benchmark: a backlog of small scans left by an outage, drained
by the token keeper once the mail route is back, against the same scans
delivered by starting the mailer in a loop.

The backlog is what an outage leaves: each job (job file and scan) in the
spool folder with the outcome record of a run that ended with 21 a minute
ago, so every job is due at once. The keeper (TarnwickKeeper.exe -console,
in the installation folder beside mailer.exe) runs while the mail server
comes up; the figures are

  drain      from the server's start to the last mail it received,
  mails      how many it received (each scan exactly once),
  cpu        the keeper process's own CPU time (user + system) meanwhile,
  memory     the keeper's peak resident memory (VmHWM),
  loop       the same jobs delivered by starting mailer.exe -F<scan> one after
             the other from here, from the first start to the last exit,
  ratio      drain / loop.

The keeper runs at most two retries at once, so the drain is bounded by the
mailer's own time per run (under Wine each run ends with its one-second
pause); the loop runs one at a time. A benchmark, not a test: it exits 0
whatever the figures are. Usage:
  /usr/bin/python3 tests/bench/bench_queue.py [--count 200] [--build-dir DIR] [--prefix DIR]
"""
import argparse
import os
import pathlib
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent / "support"))
import mail_sink  # noqa: E402
from helpers import WINE64, Installation, Wine  # noqa: E402


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def leave_backlog(inst, count, job_file):
    """count jobs in the spool folder, each with the record of a failed run."""
    ended = int(time.time()) - 60
    names = []
    for number in range(count):
        name = "scan%04d" % number
        shutil.copy(job_file, inst.spool / (name + ".dat"))
        (inst.spool / (name + ".tif")).write_bytes(b"II*\x00" + os.urandom(2048))
        record = ("TARNWICK JOB OUTCOME 1\r\nJOB=%s\r\nSCAN=%s.tif\r\nTRIES=1\r\nCODE=21\r\nTIME=%d\r\n"
                  "FIRST=%d\r\nACCOUNT=\r\nREASON=Could not connect to the mail server\r\n"
                  % (name, name, ended, ended))
        (inst.work / ("TOLVEX_OUTCOME_%s.txt" % secrets.token_hex(8))).write_bytes(record.encode())
        names.append(name)
    return names


def process_figures(pid):
    """(CPU seconds, peak resident MB) of a Linux process."""
    ticks = os.sysconf("SC_CLK_TCK")
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    peak = 0.0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) / 1024
    return cpu, peak


def drain_with_keeper(inst, count, job_file, scratch):
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "10")
    leave_backlog(inst, count, job_file)
    out = open(scratch / "keeper.out", "w+b")
    keeper = subprocess.Popen([WINE64, inst.folder + "\\TarnwickKeeper.exe", "-console"], env=inst.wine.env(),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while b"started" not in open(scratch / "keeper.out", "rb").read():
            if time.monotonic() > deadline:
                raise RuntimeError("the keeper did not start")
            time.sleep(0.2)
        cpu_before, _ = process_figures(keeper.pid)
        controller, handler, _ = mail_sink.start_sink(port=port)
        started = time.monotonic()
        try:
            handler.wait_for(count, timeout=count * 10 + 60)
            drain = time.monotonic() - started
            mails = len(handler.messages)
            time.sleep(2)
            cpu_after, peak = process_figures(keeper.pid)
            left = len(list(inst.spool.glob("*.dat")))
            return drain, mails, len(handler.messages), cpu_after - cpu_before, peak, left
        finally:
            controller.stop()
    finally:
        keeper.kill()
        keeper.wait(30)


def deliver_in_a_loop(inst, count, job_file):
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "10")
    names = leave_backlog(inst, count, job_file)
    controller, handler, _ = mail_sink.start_sink(port=port)
    try:
        started = time.monotonic()
        for name in names:
            subprocess.run([WINE64, inst.folder + "\\mailer.exe", "-F%s.tif" % name], env=inst.wine.env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120)
        loop = time.monotonic() - started
        return loop, len(handler.wait_for(count, timeout=30))
    finally:
        controller.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--build-dir", default=str(SOURCE_DIR / "build" / "x86_64"))
    parser.add_argument("--prefix", default=str(SOURCE_DIR / "build" / "bench-queue-wineprefix"))
    args = parser.parse_args()
    wine = Wine(prefix=args.prefix, build_dir=args.build_dir, source_dir=SOURCE_DIR)
    wine.start("en")
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-queue-"))
    try:
        figures = {}
        for phase in ("keeper", "loop"):
            inst = Installation(wine, "C:\\bench_queue_%s" % phase, scratch)
            inst.setup(destinations=["1;Archive;archive@example.org"], senders=["1;Scanner;scanner@example.com"])
            for program in (wine.build_dir / "keeper" / "TarnwickKeeper.exe", wine.mailer):
                shutil.copy(program, inst.path / program.name)
            job_file = inst.job(name="template.dat", from_="1", to="1", subject="Scan", body="See attached.")
            if phase == "keeper":
                figures[phase] = drain_with_keeper(inst, args.count, job_file, scratch)
            else:
                figures[phase] = deliver_in_a_loop(inst, args.count, job_file)
            inst.remove()
        drain, mails, mails_later, cpu, peak, left = figures["keeper"]
        loop, loop_mails = figures["loop"]
        print("backlog of %d scans of 2 KB after an outage" % args.count)
        print("  keeper drain   %7.1f s  (%d mails, %d after 2 s more; %d jobs left)" % (drain, mails, mails_later, left))
        print("  keeper cpu     %7.2f s  while draining" % cpu)
        print("  keeper memory  %7.1f MB peak resident" % peak)
        print("  mailer loop    %7.1f s  (%d mails; one run after the other)" % (loop, loop_mails))
        print("  drain / loop   %7.2f" % (drain / loop if loop else float("nan")))
        if mails_later != args.count:
            print("  MISSED: the keeper's drain did not deliver every scan exactly once")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        wine.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
