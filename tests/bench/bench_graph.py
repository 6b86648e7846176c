#!/usr/bin/python3
"""Graph route benchmark: the real mailer.exe under Wine sends scans through
the Microsoft Graph route (a draft, an upload session in chunks of 4 MB,
send) to the Graph stand-in (tests/support/graph_service.py, HTTPS with a
test CA the run makes and trusts), with its access token from the local
token service.

For each scan size it prints the median over several runs of
  wall      the mailer process from start to exit,
  MB/s      scan megabytes per second of that time,
  peak      the process's peak resident memory,
  raw       curl uploading the same scan in one HTTPS PUT to the same
            stand-in (which reads it and throws it away): what the
            stand-in and the machine allow,
  x raw     wall as a multiple of raw: the median over the runs of each
            mailer run against the raw upload just before it (the machine is
            shared, so a pair sees the same load),
  upload    from the stand-in's answer to createUploadSession to its answer
            to the last chunk: the chunks alone, without the program's start,
            the token and the draft,
  first     from the mailer's start to the stand-in's reading of its first
            request: the process start, the settings and the job, the token,
            the connection, its handshake and the certificate check (under
            Wine the first check in a process also brings the host's root
            certificates into the machine's store, about a quarter second),
  route     the rest of the wall time, from the first request to the exit,
            as a multiple of raw: what the Graph route itself costs.
Then the targets: at the largest size the mailer within 1.5 times the raw
upload, and peak memory that does not grow with the scan (spread <= 2 MB).

A benchmark, not a test: it exits 0 whatever the figures are, and says
clearly what was missed. Usage:
  /usr/bin/python3 tests/bench/bench_graph.py [--build-dir DIR] [--prefix DIR]
      [--sizes 10,100] [--repeat 3]
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
import bench_delivery  # noqa: E402
from bench_delivery import Bench, Failed, MB, SOURCE_DIR, free_port, make_scan, timed  # noqa: E402
import graph_service  # noqa: E402
import test_certificates  # noqa: E402
import token_service  # noqa: E402

TARGET_RATIO = 1.5
MEMORY_SPREAD_MB = 2.0
ACCOUNT = "scanner"
OAUTH_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
CLIENT_ID = "bench-client"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.environ.get("TOLVEX_BUILD_DIR",
                                                              str(SOURCE_DIR / "build" / "x86_64")))
    parser.add_argument("--prefix", default=os.environ.get("TOLVEX_WINEPREFIX",
                                                           str(SOURCE_DIR / "build" / "wineprefix")))
    parser.add_argument("--sizes", default="10,100")
    parser.add_argument("--repeat", type=int, default=3)
    return parser.parse_known_args()[0]


def raw_upload(bench, scan, url, ca):
    """curl's PUT of the scan in one HTTPS request; wall seconds."""
    code, wall, peak, output = timed(["curl", "-s", "-f", "--http1.1", "--cacert", ca, "-X", "PUT",
                                      "-H", "Content-Type: application/octet-stream",
                                      "--data-binary", "@%s" % scan, url], bench.env, bench.scratch)
    if code != 0:
        raise Failed("curl: exit %d\n%s" % (code, output))
    return wall


def main():
    options = parse_args()
    sizes = [int(s) for s in options.sizes.split(",") if s]
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-graph-", dir=str(SOURCE_DIR / "build")))
    tokens = graph = None
    bench = helper = None
    rows = []
    try:
        certs = test_certificates.make_certificates(scratch / "certs")
        tokens = token_service.TokenService(*certs["good"]).start()
        graph = graph_service.GraphService(*certs["good"]).start()
        bench = Bench(options.build_dir, options.prefix, scratch)
        bench.prepare(free_port())          # no SMTP server: none may be needed
        ca = bench.windows_path(certs["ca"][0])
        bench.ctl("trust-ca", ca)
        bench.ctl("settings", "--use-auth", "1", "--smtp-timeout", "120")
        bench.ctl("books", "--dest", "1;Receiver;receiver@example.com",
                  "--sender", "1;Scanner;scanner@example.com;%s;unused" % ACCOUNT)
        bench.ctl("oauth", "set", "--account", ACCOUNT, "--client-id", CLIENT_ID,
                  "--token-url", tokens.url("/token"),
                  "--scope", "https://graph.microsoft.com/Mail.Send offline_access",
                  "--refresh-token", tokens.issue_refresh_token(CLIENT_ID),
                  "--send-via", "graph", "--graph-url", graph.url("/v1.0"))
        # Wine's desktop process ends a second after the last windowed
        # program and costs about a second to come back: one helper keeps it.
        helper = subprocess.Popen([bench_delivery.WINE64, "notepad"], env=bench.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("Graph route benchmark: mailer %s, Graph stand-in on port %d, median of %d"
              % (bench.mailer, graph.port, options.repeat))
        print("load average before: %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
        sys.stdout.flush()
        for number, size in enumerate(sizes, 1):
            scan = make_scan(scratch / ("scan%d.tif" % size), size)
            walls, peaks, raws, ratios, uploads, firsts, routes = [], [], [], [], [], [], []
            for run in range(options.repeat):
                raw = raw_upload(bench, scan, graph.url("/raw"), certs["ca"][0])
                connections = graph.connections
                graph.timeline.clear()
                launched = time.monotonic()
                wall, peak, _ = bench.deliver(scan, "graph%02d%02d.tif" % (number, run))
                first = min(entry[2] for entry in graph.timeline) - launched if graph.timeline else wall
                sent = graph.sent.pop()
                # Scans up to about 2 MB go in one sendMail with the MIME message.
                whole = sent["route"] == "sendMail" and len(sent["mime"]) > size * MB or \
                    sent["route"] == "draft" and len(sent["attachments"][0][2]) == size * MB
                if not whole:
                    raise Failed("the stand-in did not get the whole scan")
                sent.clear()
                requests = len(graph.requests)
                graph.requests.clear()
                marks = [t for method, path, t in graph.answered
                         if path.endswith("createUploadSession") or path.startswith("/upload/")]
                uploads.append(marks[-1] - marks[0] if len(marks) > 1 else 0.0)
                graph.answered.clear()
                walls.append(wall)
                peaks.append(peak)
                raws.append(raw)
                ratios.append(wall / raw)
                firsts.append(first)
                routes.append(max(wall - first, 0.0) / raw)
            row = (size, statistics.median(walls), max(peaks), statistics.median(raws), statistics.median(ratios),
                   statistics.median(routes))
            rows.append(row)
            print("%4d MB  wall %7.2f s  %7.1f MB/s  peak %6.1f MB  raw %7.2f s  x raw %5.2f  upload %6.2f s  "
                  "first %5.2f s  route x raw %5.2f  (%d requests on %d connections in the last run)"
                  % (size, row[1], size / row[1], row[2], row[3], row[4], statistics.median(uploads),
                     statistics.median(firsts), row[5], requests, graph.connections - connections))
            sys.stdout.flush()
        if rows:
            largest = rows[-1]
            spread = max(r[2] for r in rows) - min(r[2] for r in rows)
            within = largest[4] <= TARGET_RATIO
            print("target: %d MB within %.1f x the raw HTTPS upload: %s (%.2f x)"
                  % (largest[0], TARGET_RATIO, "met" if within else "MISSED", largest[4]))
            print("        (from the first request to the exit: %.2f x the raw upload)" % largest[5])
            print("target: peak memory flat (spread <= %.0f MB): %s (%.1f MB)"
                  % (MEMORY_SPREAD_MB, "met" if spread <= MEMORY_SPREAD_MB else "MISSED", spread))
    except Failed as failure:
        print("benchmark failed: %s" % failure)
    finally:
        if bench is not None:
            try:
                bench.ctl("oauth", "remove", "--account", ACCOUNT)
                bench.ctl("trust-ca", bench.windows_path(certs["ca"][0]), "--remove")
                # The registrations' key goes too when the run left it empty:
                # a key left behind keeps the settings key from being deleted.
                code, listing, _ = bench_delivery.run_to_files(
                    [bench_delivery.WINE64, "reg", "query", OAUTH_KEY, "/s"], bench.env, bench.scratch)
                if code == 0 and not [line for line in listing.splitlines()
                                      if line.strip() and line.strip().upper() != OAUTH_KEY.upper()]:
                    bench_delivery.run_to_files([bench_delivery.WINE64, "reg", "delete", OAUTH_KEY, "/f"],
                                                bench.env, bench.scratch)
            except Failed:
                pass
        if helper is not None:
            helper.kill()
            helper.wait()
        if graph:
            graph.stop()
        if tokens:
            tokens.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
