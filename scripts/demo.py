#!/usr/bin/python3
"""Delivers one sample scan job by mail to a local SMTP server.

Steps, as the scanner's delivery utility and its configuration program would
take them: install the delivery programs' folders, write the delivery
settings and the address books, write the scan's job file, put both into the
spool folder and start the mailer; then show what the server received.
"""
import email
import email.header
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import mail_sink  # noqa: E402

BUILD = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", ROOT / "build" / "x86_64"))
PREFIX = os.environ.get("TOLVEX_WINEPREFIX", str(ROOT / "build" / "wineprefix"))
WINE64 = "/usr/lib/wine/wine64"
INSTALL = "C:\\Tarnwick"


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def tolvexctl(*args, show=True):
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
    with tempfile.TemporaryFile() as out:
        code = subprocess.call([WINE64, str(BUILD / "tools" / "tolvexctl.exe")] + list(args),
                               env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        out.seek(0)
        text = out.read().decode("cp1252", "replace").replace("\r\n", "\n").rstrip()
    if show and text:
        print("   " + text.replace("\n", "\n   "))
    return code, text


def sample_tiff(width=600, height=200):
    """A small uncompressed 8-bit grey TIFF: a page with stripes."""
    pixels = bytes((255 if (x // 20 + y // 20) % 2 else 200) for y in range(height) for x in range(width))
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
               (262, 3, 1, 1), (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, height),
               (279, 4, 1, len(pixels))]
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        ifd += struct.pack("<HHI", tag, kind, count) + (
            struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    return b"II*\x00" + struct.pack("<I", ifd_offset) + ifd + struct.pack("<I", 0) + pixels


def main():
    work = ROOT / "build" / "demo"
    mail_dir = work / "received"
    work.mkdir(parents=True, exist_ok=True)
    controller, handler, port = mail_sink.start_sink(folder=str(mail_dir))
    print("1. Local SMTP server listening on 127.0.0.1:%d, saving mail into %s" % (port, mail_dir))
    try:
        print("2. Installing the delivery programs' folders in %s" % INSTALL)
        tolvexctl("install", "--install-path", INSTALL, "--texts", winpath(ROOT / "data" / "tarnwick.ini"))
        tolvexctl("settings", "--serv", "127.0.0.1", "--port", str(port),
                  "--admin-addr", "admin@example.com", "--admin-name", "Scan Administrator",
                  "--dest-num", "2", "--from-num", "1", "--log-write", "0", show=False)
        tolvexctl("create-log", "--period", "0")
        print("3. Address books: two destinations and one sender")
        tolvexctl("books", "--dest", "1;Accounting;accounting@example.com",
                  "--dest", "2;Archive;archive@example.org",
                  "--sender", "1;Scanner Room 4;scanner4@example.com")

        name = "scan%04d.tif" % (int(time.time()) % 10000)
        scan = work / name
        scan.write_bytes(sample_tiff())
        job = work / (name.split(".")[0] + ".dat")
        print("4. Scan job %s: sender 1, destinations 1 and a plain address" % name)
        tolvexctl("job", winpath(job), "--from", "1", "--to", "1, boss@example.net",
                  "--subject", "Scanned document ", "--body", "Dear colleague,\r\nplease find the scan attached.",
                  "--sig1", "--", "--sig2", "$NAME ($ADDR)", "--charset", "0", show=False)
        print("5. Delivering through the mailer")
        code, _ = tolvexctl("deliver", "-F", name, "--scan", winpath(scan), "--job", winpath(job),
                            "--mailer", winpath(BUILD / "mailer" / "mailer.exe"))
        mails = handler.wait_for(1, timeout=10)
        if not mails:
            print("No mail arrived (exit code %d)." % code)
            return 1
        for mail in mails:
            message = email.message_from_bytes(mail["data"])
            subject = str(email.header.make_header(email.header.decode_header(message["Subject"])))
            print("6. Received mail saved as %s" % mail["path"])
            print("   envelope: MAIL FROM <%s>, RCPT TO %s" % (mail["mail_from"],
                  ", ".join("<%s>" % r for r in mail["rcpt_tos"])))
            print("   From: %s\n   Subject: %s" % (message["From"], subject))
            for part in message.walk():
                if part.get_filename():
                    print("   attachment: %s, %s, %d bytes (scan: %d bytes)" % (
                        part.get_filename(), part.get_content_type(),
                        len(part.get_payload(decode=True)), scan.stat().st_size))
        log = pathlib.Path(PREFIX) / "drive_c" / "Tarnwick" / "Log" / "Tolvex.log"
        if log.exists():
            record = log.read_bytes().decode("cp1252").split("\r\n\r\n")[-2]
            print("7. Delivery log record (%s):\n   %s" % (log, record.replace("\r\n", "\n   ")))
        return code
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
