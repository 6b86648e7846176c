"""What a delivery leaves behind: exit codes, the job's spool files, the log
record and the notice, for servers that refuse, vanish or answer tersely,
and for runs without a usable job or installation."""
import email
import os
import socket
import subprocess
import threading
import time

import sys

import pytest

import mail_sink
from helpers import WINE64

SCAN = b"II*\x00" + bytes(range(256)) * 8          # 2052 bytes

STATUS = {
    22: "The mail server is temporarily unavailable",
    23: "The mail server rejected the mail",
    24: "The mail server refused a recipient",
    25: "Unknown error",
}


class ScriptedServer:
    """A raw SMTP server on loopback for misbehaving dialogues. Each
    connection is answered by the next script: a dict from command (EHLO,
    RSET, MAIL, RCPT, DATA, END, QUIT) to a reply line, "" to stay silent, or
    None to drop the connection at that point; DATA_BODY None drops it as
    soon as message data arrives. Commands not named get a plain success."""

    GOOD = {"EHLO": "250 hi", "HELO": "250 hi", "RSET": "250 ok", "MAIL": "250 ok",
            "RCPT": "250 ok", "DATA": "354 go", "END": "250 queued", "QUIT": "221 bye"}

    def __init__(self, scripts):
        self.scripts = list(scripts)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.transcripts = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        for script in self.scripts:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(30)
                self.transcripts.append(self.talk(connection, script))

    def talk(self, connection, script):
        received = b""
        connection.sendall(b"220 scripted\r\n")
        in_data = False
        buffer = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except OSError:
                return received
            if not chunk:
                return received
            received += chunk
            buffer += chunk
            while True:
                if in_data:
                    if buffer and "DATA_BODY" in script and script["DATA_BODY"] is None:
                        return received            # drop in the middle of the message
                    end = buffer.find(b"\r\n.\r\n")
                    if end < 0:
                        break
                    buffer = buffer[end + 5:]
                    in_data = False
                    command = "END"
                else:
                    end = buffer.find(b"\r\n")
                    if end < 0:
                        break
                    line, buffer = buffer[:end], buffer[end + 2:]
                    command = line.split(b":")[0].split(b" ")[0].decode("latin-1").upper()
                reply = script.get(command, self.GOOD.get(command, "500 what"))
                if reply is None:
                    return received
                if reply == "":
                    continue
                connection.sendall(reply.encode("latin-1") + b"\r\n")
                if command == "DATA" and reply.startswith("354"):
                    in_data = True
                if command == "QUIT":
                    return received

    def close(self):
        self.listener.close()
        self.thread.join(timeout=5)


@pytest.fixture
def scripted(inst):
    servers = []

    def start(*scripts):
        server = ScriptedServer(scripts)
        servers.append(server)
        inst.settings("--port", str(server.port), "--smtp-timeout", "3")
        return server

    yield start
    for server in servers:
        server.close()


def deliver(inst, name="scan0033.tif", scan=SCAN, **fields):
    fields.setdefault("from_", "1")
    fields.setdefault("to", "1")
    fields.setdefault("subject", "S")
    fields.setdefault("body", "B")
    job = inst.job(name=name.split(".")[0] + ".dat", **fields)
    scan_path = inst.scan_file(name, scan) if scan is not None else None
    return inst.deliver("-F", name, job=job, scan=scan_path)


def log_text(inst):
    path = inst.log_folder / "Tolvex.log"
    return path.read_bytes().decode("cp1252") if path.exists() else ""


def recipient_files(inst):
    return sorted(n for n in os.listdir(inst.work) if n.upper().startswith("TOLVEX_DEST"))


# ------------------------------------------------------------ transient and permanent refusals

@pytest.mark.parametrize("script, code", [
    pytest.param({"MAIL": "451 4.3.0 try later"}, 22, id="451-keeps"),
    pytest.param({"MAIL": "530 5.7.0 authentication required"}, 23, id="530-keeps"),
    # A transport failure after the greeting is transient: no scan is lost
    # to a network glitch.
    pytest.param({"DATA_BODY": None}, 22, id="dropped-during-data"),
    pytest.param({"END": None}, 22, id="dropped-before-final-reply"),
    pytest.param({"RCPT": None}, 22, id="dropped-at-rcpt"),
])
def test_failures_worth_a_retry_keep_the_job(inst, scripted, script, code):
    scripted(script)
    result = deliver(inst)
    assert result.returncode == code, result
    assert sorted(os.listdir(inst.spool)) == ["scan0033.dat", "scan0033.tif"]
    # A refusing reply is named after the status; a dropped connection has none.
    reply = next(iter(script.values()))
    expected = "STATUS: %s (%s)\r\n" % (STATUS[code], reply) if reply else "STATUS: %s\r\n" % STATUS[code]
    assert expected in log_text(inst)
    assert recipient_files(inst) == []


def test_an_empty_server_setting_says_no_mail_server_is_set(inst):
    inst.settings("--serv", "")
    result = deliver(inst)
    assert result.returncode == 21, result
    assert sorted(os.listdir(inst.spool)) == ["scan0033.dat", "scan0033.tif"]
    assert "STATUS: Could not connect to the mail server (no mail server is set: SERV is empty)\r\n" in log_text(inst)


def test_server_silent_after_the_message_keeps_the_job(inst, scripted):
    # The final reply never comes: the step times out (SMTP TIMEOUT 3 s).
    scripted({"END": ""})
    result = deliver(inst)
    assert result.returncode == 22, result
    assert sorted(os.listdir(inst.spool)) == ["scan0033.dat", "scan0033.tif"]


def test_replies_without_text_are_complete(inst, scripted):
    terse = {k: v.split(" ")[0] for k, v in ScriptedServer.GOOD.items()}
    server = scripted(terse)
    started = time.monotonic()
    result = deliver(inst)
    assert result.returncode == 0, result
    assert time.monotonic() - started < 10          # no reply waited for its timeout
    assert b"\r\n\r\n" in server.transcripts[0]
    assert os.listdir(inst.spool) == []


# ------------------------------------------------------------ refusals without a refused recipient

def test_refused_message_names_the_servers_reply(inst, scripted):
    reply = "550 5.6.0 improper use of 8-bit data in message header"
    server = scripted({"END": reply}, {})
    result = deliver(inst)
    assert result.returncode == 0, result           # the notice went out
    assert len(server.transcripts) == 2
    log = log_text(inst)
    assert "STATUS: %s (%s)\r\n" % (STATUS[24], reply) in log
    notice = server.transcripts[1]
    assert b"RCPT TO:<sender1@example.com>" in notice
    assert (reply + "\r\n\r\nDestination E-Mail Address:").encode() in notice
    assert os.listdir(inst.spool) == []


def test_refused_recipient_is_logged_with_its_status_and_set_two_is_removed(inst, scripted):
    server = scripted({"RCPT": "550 5.1.1 no such user"}, {})
    result = deliver(inst)
    assert result.returncode == 0, result
    assert "STATUS: %s\r\n" % STATUS[24] in log_text(inst)
    assert b"alice@example.com\r\n\r\nDestination E-Mail Address:" in server.transcripts[1]
    # Both recipient sets of the run are gone: the notice's own (set 2) too.
    assert recipient_files(inst) == []


def test_a_run_writes_nothing_into_the_installation_folder(inst, scripted):
    """The installation folder holds the programs and is closed to ordinary
    users: the recipient files of both sets and the message file are in the
    work folder while the run talks to the server (here: a refused recipient,
    so the notice's set is made too)."""
    programs = sorted(os.listdir(inst.path))
    seen = []

    class Watching(ScriptedServer):
        def talk(self, connection, script):
            seen.append((sorted(os.listdir(inst.path)), sorted(os.listdir(inst.work))))
            return super().talk(connection, script)

    server = Watching([{"RCPT": "550 5.1.1 no such user"}, {}])
    inst.settings("--port", str(server.port), "--smtp-timeout", "3")
    try:
        assert deliver(inst).returncode == 0
    finally:
        server.close()
    assert len(seen) == 2
    for install_folder, work in seen:
        assert install_folder == programs
        assert [n for n in work if n.upper().startswith("TOLVEX_DESTADDR_INFO1_")]
        assert [n for n in work if n.upper().startswith("TMPATTFILES_0_")]
    assert [n for n in seen[1][1] if n.upper().startswith("TOLVEX_DESTADDR_INFO2_")]


# ------------------------------------------------------------ the job's own files

def test_missing_scan_gives_a_mail_without_attachment(inst):
    controller, handler, port = mail_sink.start_sink()
    inst.settings("--port", str(port))
    try:
        result = deliver(inst, scan=None)
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        message = email.message_from_bytes(mail["data"])
        assert not message.is_multipart()               # the text alone
        assert message.get_content_type() == "text/plain"
    finally:
        controller.stop()
    assert "ATTACH FILE: scan0033.tif(0 bytes)\r\n" in log_text(inst)


def test_scan_held_by_another_program_gives_a_mail_without_attachment(inst):
    # The scan lies in the spool folder, but another program holds it open
    # without sharing (a driver still writing it): the mail goes out with
    # the text alone, as for a missing scan.
    name = "scan0034.tif"
    job = inst.job(name="scan0034.dat", from_="1", to="1", subject="S", body="B")
    (inst.spool / name).write_bytes(SCAN)
    holder_exe = inst.wine.build_dir / "tests" / "support" / "hold_file" / "hold_file.exe"
    holder = subprocess.Popen([WINE64, str(holder_exe), inst.folder + "\\Spool\\" + name, "120"],
                              env=inst.wine.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    controller, handler, port = mail_sink.start_sink()
    inst.settings("--port", str(port))
    try:
        assert holder.stdout.readline().strip() == b"ready"
        result = inst.deliver("-F", name, job=job)
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        message = email.message_from_bytes(mail["data"])
        assert not message.is_multipart()
        assert message.get_content_type() == "text/plain"
    finally:
        controller.stop()
        holder.stdin.close()
        holder.wait(timeout=60)
    assert "ATTACH FILE: %s(0 bytes)\r\n" % name in log_text(inst)


def test_leftovers_of_ended_runs_are_cleared(inst):
    # Names of a run that was killed: its process (id ffff0000) is long gone.
    leftovers = ["TOLVEX_DESTADDR_INFO1_07_ffff0000.tmp", "TOLVEX_DESTNAME_INFO1_07_ffff0000.tmp",
                 "TOLVEX_DESTADDR_INFO2_07_ffff0000.tmp", "TOLVEX_DESTNAME_INFO2_07_ffff0000.tmp"]
    for name in leftovers:
        (inst.work / name).write_bytes(b"someone@example.com,")
    (inst.work / "keep.tmp").write_bytes(b"x")
    job = inst.job(from_="1", to="1")
    assert inst.check(job).returncode == 0
    assert recipient_files(inst) == []
    assert (inst.work / "keep.tmp").exists()


# ------------------------------------------------------------ no installation folder

def test_without_install_path_nothing_at_the_drive_root_is_used(inst, wine):
    # The old paths of a run without InstallPath: "\scan.dat" and "\scan.tif"
    # at the root of the mailer's current drive.
    root = wine.drive_c
    job = inst.job(from_="1", to="1", subject="S", body="B")
    placed = {root / "scan.dat": job.read_bytes(), root / "scan.tif": SCAN}
    for path, data in placed.items():
        path.write_bytes(data)
    controller, handler, port = mail_sink.start_sink()
    try:
        inst.settings("--port", str(port), "--unset", "InstallPath")
        send = inst.deliver("-F", "scan.tif", cwd=root)
        assert send.returncode == 25, send             # no job file: nothing to send
        time.sleep(0.3)
        assert handler.messages == []
        for path, data in placed.items():
            assert path.read_bytes() == data
        assert not [n for n in os.listdir(root) if n.upper().startswith(("TOLVEX_DEST", "TMPATTFILES", "ENCODED_ATTATCH"))]
    finally:
        controller.stop()
        for path in placed:
            path.unlink(missing_ok=True)
