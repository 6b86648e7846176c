#!/usr/bin/python3
"""The product's whole life on a fresh Wine prefix.

1. setup.exe installs Tarnwick Scan-to-Mail from the sample medium, unattended
   (the answers a person gives the wizard are in a file);
2. a sample scan is delivered through the installed mailer to a local SMTP
   server that the demo starts, as the scanner's delivery utility would, and
   the received mail is shown;
3. the uninstaller removes the product, started from the command line of the
   uninstall entry (unattended), and the demo shows that nothing is left: the
   prefix's files and registry are as they were before the installation,
   apart from the uninstall list, which stays with DelivUtility=0.

--keep stops after the delivery and leaves the installation for a person to
try by hand.
"""
import argparse
import email
import email.header
import os
import pathlib
import shlex
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import mail_sink  # noqa: E402
import prefix_state  # noqa: E402
from wine_paths import unix_of_drive_c  # noqa: E402

BUILD = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", ROOT / "build" / "x86_64"))
PREFIX = pathlib.Path(os.environ.get("TOLVEX_WINEPREFIX", str(ROOT / "build" / "wineprefix")))
WINE64 = "/usr/lib/wine/wine64"
DESTINATION = r"C:\Program Files\Dravelstone\Tarnwick"
GROUP = "Tarnwick Scan-to-Mail"
UNINSTALL_ENTRY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TarnwickScanToMail"
SETTINGS_KEY = r"HKLM\Software\Dravelstone\ScannerLibrary\DeliveryUtility"
ENV = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all")
DRIVE_C = PREFIX / "drive_c"

winpath = prefix_state.windows_path


def run(args, timeout=180):
    """Runs a Windows program; returns (exit code, its output)."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.call([WINE64] + [str(a) for a in args], env=ENV,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=timeout)
        out.seek(0)
        return code, out.read().decode("cp1252", "replace").replace("\r\n", "\n").rstrip()


def command_words(command):
    """A Windows command line as its words: the program (in double quotes
    when it holds blanks) and its arguments."""
    command = command.strip()
    if command.startswith('"') and '"' in command[1:]:
        end = command.index('"', 1)
        return [command[1:end]] + command[end + 1:].split()
    return command.split()


def shell_line(words):
    """Words quoted for a POSIX shell, so that the line runs as printed."""
    return " ".join(shlex.quote(str(word)) for word in words)


def show(text, indent="   "):
    if text:
        print(indent + text.replace("\n", "\n" + indent))


def tolvexctl(*args):
    code, text = run([BUILD / "tools" / "tolvexctl.exe"] + list(args))
    show(text)
    return code


def reg_value(key, name):
    code, text = run(["reg", "query", key, "/v", name], timeout=60)
    for line in text.splitlines():
        parts = line.strip().split("    ")
        if code == 0 and len(parts) >= 3 and parts[0] == name:
            return parts[2]
    return None


def unix_of(windows_path):
    """The file behind a C:\\ path, names matched without regard to case."""
    return unix_of_drive_c(DRIVE_C, windows_path)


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


def uninstall(work, quiet=False):
    """Runs the uninstall entry's command line unattended; returns the exit code."""
    command = reg_value(UNINSTALL_ENTRY, "UninstallString")
    if not command:
        return None
    log = work / "uninstall.log"
    if log.exists():
        log.unlink()
    args = command_words(command) + ["-s", "-log" + winpath(log)]
    if not quiet:
        print("   %s" % " ".join(args))
    code, _ = run(args)
    # The copy that deletes the uninstaller's own file ends a moment later.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        text = log.read_bytes().decode("cp1252", "replace") if log.exists() else ""
        if "finished" in text or "started" not in text:
            break
        time.sleep(0.2)
    if not quiet:
        print("   exit code %d; its log %s:" % (code, log))
        show(log.read_bytes().decode("cp1252", "replace").replace("\r\n", "\n").rstrip(), "     ")
    return code


def deliver(work, port):
    name = "scan%04d.tif" % (int(time.time()) % 10000)
    scan = work / name
    scan.write_bytes(sample_tiff())
    job = work / (name.split(".")[0] + ".dat")
    print("4. As the configuration program would: server port %d, address books, a log" % port)
    tolvexctl("batch", "settings", "--port", str(port), "--dest-num", "2", "--from-num", "1",
              "--log-write", "0",
              "--then", "books", "--dest", "1;Accounting;accounting@example.com",
              "--dest", "2;Archive;archive@example.org",
              "--sender", "1;Scanner Room 4;scanner4@example.com",
              "--then", "create-log", "--period", "0")
    print("5. Scan job %s delivered through the installed %s\\mailer.exe" % (name, DESTINATION))
    tolvexctl("job", winpath(job), "--from", "1", "--to", "1, boss@example.net",
              "--subject", "Scanned document ", "--body",
              "Dear colleague,\r\nplease find the scan attached.",
              "--sig1", "--", "--sig2", "$NAME ($ADDR)", "--charset", "0")
    return tolvexctl("deliver", "--mailer", DESTINATION + "\\mailer.exe", "-F", name,
                     "--scan", winpath(scan), "--job", winpath(job)), scan


def show_mail(mails, scan):
    for mail in mails:
        message = email.message_from_bytes(mail["data"])
        subject = str(email.header.make_header(email.header.decode_header(message["Subject"])))
        print("6. Received mail saved as %s" % mail["path"])
        print("   envelope: MAIL FROM <%s>, RCPT TO %s" % (
            mail["mail_from"], ", ".join("<%s>" % r for r in mail["rcpt_tos"])))
        print("   From: %s\n   Subject: %s" % (message["From"], subject))
        for part in message.walk():
            if part.get_filename():
                print("   attachment: %s, %s, %d bytes (scan: %d bytes)" % (
                    part.get_filename(), part.get_content_type(),
                    len(part.get_payload(decode=True)), scan.stat().st_size))


def windows_version(version):
    """Sets the Windows version programs see (None: Wine's default); returns the old one."""
    code, text = run(["reg", "query", r"HKCU\Software\Wine", "/v", "Version"], timeout=60)
    old = None
    for line in text.splitlines():
        parts = line.strip().split("    ")
        if code == 0 and len(parts) >= 3 and parts[0] == "Version":
            old = parts[2]
    if version:
        run(["reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", version, "/f"], timeout=60)
    else:
        run(["reg", "delete", r"HKCU\Software\Wine", "/v", "Version", "/f"], timeout=60)
    return old


def main():
    # Windows XP, the product's system: there the mailer keeps its address
    # books where setup records them (from Vista on it writes them into the
    # Windows folder, which setup does not record).
    old = windows_version("winxp")
    try:
        return whole_life()
    finally:
        windows_version(old)


def whole_life():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--keep", action="store_true",
                        help="leave the installation for trying by hand (no removal)")
    options = parser.parse_args()
    work = ROOT / "build" / "demo"
    work.mkdir(parents=True, exist_ok=True)
    medium = BUILD / "medium"

    if reg_value(UNINSTALL_ENTRY, "UninstallString"):
        print("0. An earlier demo left the product installed: removing it first")
        uninstall(work, quiet=True)
    unix_of(r"C:\windows\ZTFList.ini").unlink(missing_ok=True)
    before = prefix_state.snapshot(DRIVE_C, ENV)

    print("1. Installing from the sample medium %s, unattended" % medium)
    answers = work / "answers.ini"
    setup_log = work / "setup.log"
    answers.write_bytes(("[Setup]\r\nLanguage=eng\r\nDestination=%s\r\nGroup=%s\r\n"
                         "Server=127.0.0.1\r\nAdminName=Scan Administrator\r\n"
                         "AdminAddress=admin@example.com\r\nLog=%s\r\n"
                         % (DESTINATION, GROUP, winpath(setup_log))).encode("cp1252"))
    print("   setup.exe -unattended:%s" % winpath(answers))
    code, _ = run([medium / "setup.exe", "-unattended:" + winpath(answers)])
    if code != 0:
        print("   setup failed with exit code %d; its log:" % code)
        show(setup_log.read_bytes().decode("cp1252", "replace") if setup_log.exists() else "")
        return 1
    print("2. Installed in %s:" % DESTINATION)
    show(", ".join(sorted(p.name for p in unix_of(DESTINATION).iterdir())))
    print("3. Uninstall entry: %s" % reg_value(UNINSTALL_ENTRY, "UninstallString"))

    controller, handler, port = mail_sink.start_sink(folder=str(work / "received"))
    try:
        code, scan = deliver(work, port)
        mails = handler.wait_for(1, timeout=10)
    finally:
        controller.stop()
    if code != 0 or not mails:
        print("The delivery failed: exit code %d, %d mail(s) arrived." % (code, len(mails)))
        return 1
    show_mail(mails, scan)
    logs = [p for p in unix_of(DESTINATION + "\\Log").glob("*")] \
        if unix_of(DESTINATION + "\\Log").is_dir() else []
    if logs:
        record = logs[0].read_bytes().decode("cp1252").split("\r\n\r\n")[-2]
        print("7. Delivery log record (%s):\n   %s" % (logs[0].name, record.replace("\r\n", "\n   ")))

    if options.keep:
        print("8. Kept for trying by hand (prefix %s):" % PREFIX)
        print("   export WINEPREFIX=%s WINEDEBUG=-all" % shlex.quote(str(PREFIX)))
        print("   %s" % shell_line([WINE64, BUILD / "tools" / "tolvexctl.exe", "settings", "--show"]))
        print("   %s   # the uninstaller, as the software list starts it"
              % shell_line([WINE64] + command_words(reg_value(UNINSTALL_ENTRY, "UninstallString"))))
        print("   (with a display, see the README: the wizard and the uninstaller's questions)")
        return 0

    print("8. Removing it with the uninstaller, from the uninstall entry's command line")
    code = uninstall(work)
    if code != 0:
        return 1
    added, gone, changes = prefix_state.differences(before, prefix_state.snapshot(DRIVE_C, ENV),
                                                    ["windows/ztflist.ini"])
    listed = unix_of(r"C:\windows\ZTFList.ini")
    flag = [line for line in listed.read_bytes().decode("cp1252").splitlines()
            if line.startswith("DelivUtility=")] if listed.exists() else []
    print("9. Compared with the prefix before the installation:")
    if added or gone or changes:
        for what, items in (("left behind", added), ("gone", gone), ("registry", changes)):
            for item in items:
                print("   %s: %s" % (what, item))
        return 1
    print("   nothing left: every file, folder and registry value is as it was, apart from")
    print("   the uninstall list C:\\windows\\ZTFList.ini, kept with %s" % ", ".join(flag))
    return 0


if __name__ == "__main__":
    sys.exit(main())
