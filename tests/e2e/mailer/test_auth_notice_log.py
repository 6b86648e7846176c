"""Authentication, error notices and the delivery log, end to end: the real
mailer.exe under Wine against aiosmtpd with AUTH, read back with Python's
email package."""
import datetime
import email
import os
import time

import pytest

import mail_sink

SCAN = b"II*\x00" + bytes(range(256)) * 8
ACCOUNTS = {"account2": "secret2", "notices": "n0tice-pass"}


def start(inst, tmp_path, mechanisms=None, credentials=ACCOUNTS):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"),
                                                     credentials=credentials, mechanisms=mechanisms)
    inst.settings("--port", str(port), "--use-auth", "1",
                  "--auth-name", "notices", "--auth-pass", "n0tice-pass")
    return controller, handler


def deliver(inst, name="scan0020.tif", **fields):
    job = inst.job(name=name.split(".")[0] + ".dat", **fields)
    return inst.deliver("-F", name, job=job, scan=inst.scan_file(name, SCAN))


def read_log(inst, name="Tolvex.log"):
    with open(os.path.join(inst.log_folder, name), "rb") as f:
        return f.read().decode("cp1252")


def assert_no_secret(*texts):
    for text in texts:
        if isinstance(text, bytes):
            text = text.decode("latin-1")
        for secret in ACCOUNTS.values():
            assert secret not in text


@pytest.mark.parametrize("mechanism", ["CRAM-MD5", "LOGIN", "PLAIN"])
def test_each_mechanism_authenticates_with_the_sender_account(inst, tmp_path, mechanism):
    controller, handler = start(inst, tmp_path, mechanisms=[mechanism])
    try:
        result = deliver(inst, from_="2", to="1", subject="S", body="B")
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        assert mail["auth_user"] == "account2"
        assert mail["mail_from"] == "sender2@example.com"
        assert_no_secret(result.stdout, result.stderr, read_log(inst), mail["data"])
    finally:
        controller.stop()


def test_wrong_password_gives_30_then_notice_three_to_the_sender(inst, tmp_path):
    inst.books(destinations=["1;Alice;alice@example.com"],
               senders=["1;Sender One;sender1@example.com", "2;Sender Two;sender2@example.com;account2;wrong"])
    controller, handler = start(inst, tmp_path, mechanisms=["CRAM-MD5", "LOGIN", "PLAIN"])
    try:
        result = deliver(inst, from_="2", to="1", subject="S", body="B")
        # The notice went out, so the run ends with 0 and the job's files go.
        assert result.returncode == 0, result
        (notice,) = handler.wait_for(1)
        time.sleep(0.5)
        assert len(handler.messages) == 1
        assert notice["auth_user"] == "notices"
        assert notice["mail_from"] == "admin@example.com"
        assert notice["rcpt_tos"] == ["sender2@example.com"]
        message = email.message_from_bytes(notice["data"])
        assert message["Subject"] == "Scan delivery notice"
        text, attachment = message.get_payload()
        assert "authentication failed" in text.get_payload(decode=True).decode()
        assert attachment.get_payload(decode=True) == SCAN
        log = read_log(inst)
        assert log.count("DATE: ") == 1
        # The server's refusal, after the cause and fix the advice table has for it.
        assert ("STATUS: Authentication failed (the server did not accept the user name or password: "
                "check the account and password; for Gmail use an app password or tolvexctl oauth login "
                "--browser --provider google; 535 5.7.8 Authentication credentials invalid)\r\n") in log
        assert os.listdir(inst.spool) == []
        assert_no_secret(log, notice["data"], result.stdout)
    finally:
        controller.stop()


@pytest.mark.parametrize("refused, code", [(None, 30), ("alice@example.com", 24)])
def test_a_failed_notice_after_a_failed_delivery_keeps_the_job(inst, tmp_path, refused, code):
    # The notice would have carried the scan: as it did not go out, nobody
    # has the scan, so the job stays and the run ends with the delivery's code.
    password = "wrong" if code == 30 else "secret2"
    inst.books(destinations=["1;Alice;alice@example.com"],
               senders=["1;S;sender1@example.com", "2;T;sender2@example.com;account2;" + password])
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"), credentials=ACCOUNTS,
                                                     refused=[refused] if refused else None)
    inst.settings("--port", str(port), "--use-auth", "1", "--auth-name", "notices",
                  "--auth-pass", "also-wrong")
    try:
        result = deliver(inst, from_="2", to="1", subject="S", body="B")
        assert result.returncode == code, result
        assert handler.messages == []
        assert sorted(os.listdir(inst.spool)) == ["scan0020.dat", "scan0020.tif"]
        with open(os.path.join(inst.spool, "scan0020.tif"), "rb") as f:
            assert f.read() == SCAN
        log = read_log(inst)
        assert log.count("DATE: ") == 1         # the delivery's record only
        # Only the kept job's outcome record, with the delivery's code.
        (record,) = os.listdir(inst.work)
        assert record.startswith("TOLVEX_OUTCOME_")
        assert b"CODE=%d\r\n" % code in (inst.work / record).read_bytes()
    finally:
        controller.stop()


@pytest.mark.parametrize("number, code, recipient", [
    ("0", 30, "admin@example.com"), ("1", 30, "admin@example.com"), ("2", 25, None), ("3", 25, None)])
def test_notice_mode_exit_codes(inst, tmp_path, number, code, recipient):
    controller, handler = start(inst, tmp_path)
    try:
        result = inst.deliver("-E", number)
        assert result.returncode == code, result
        if recipient:
            (mail,) = handler.wait_for(1)
            assert mail["rcpt_tos"] == [recipient]
            assert mail["auth_user"] == "notices"
            message = email.message_from_bytes(mail["data"])
            assert message.get_content_type() == "text/plain"     # no attachment in Notice mode
            assert "administrator" in message.get_payload(decode=True).decode()
        else:
            time.sleep(0.3)
            assert handler.messages == []
        assert read_log(inst).count("DATE: ") == 0           # notices are not logged
    finally:
        controller.stop()


def test_server_without_auth_is_used_without_it(inst, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"))
    inst.settings("--port", str(port), "--use-auth", "1")
    try:
        result = deliver(inst, from_="2", to="1", subject="S", body="B")
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        assert mail["auth_user"] is None
    finally:
        controller.stop()


@pytest.mark.parametrize("period", [0, 1, 2, 3])
def test_log_file_of_each_period(inst, tmp_path, period):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"))
    inst.settings("--port", str(port), "--log-write", str(period))
    inst.ctl("create-log", "--period", str(period), "--all")
    try:
        size = 1234567
        job = inst.job(name="scan0030.dat", from_="1", to="1,2", subject="S", body="B")
        scan = inst.scan_file("scan0030.tif", os.urandom(size))
        started = datetime.datetime.now()
        result = inst.deliver("-F", "scan0030.tif", job=job, scan=scan)
        assert result.returncode == 0, result
    finally:
        controller.stop()
    day = started
    names = {0: "Tolvex.log", 1: "Tolvex%d.log" % ((day.weekday() + 1) % 7),
             2: "Tolvex%02d.log" % day.day, 3: "Tolvex%02d%02d.log" % (day.month, day.day)}
    log = read_log(inst, names[period])
    assert log.startswith("DATE: %02d/%02d/%04d\r\nTIME: " % (day.day, day.month, day.year))
    assert ("FROM: Sender One<sender1@example.com>\r\nTO: Alice <alice@example.com>\r\n"
            "Bob <bob@example.org>\r\nSTATUS: Sent\r\nATTACH FILE: scan0030.tif(1,234,567 bytes)\r\n\r\n") in log


def test_no_record_without_the_period_file(inst, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"))
    inst.settings("--port", str(port), "--log-write", "3")
    try:
        result = deliver(inst, from_="1", to="1", subject="S", body="B")
        assert result.returncode == 0, result
    finally:
        controller.stop()
    assert sorted(os.listdir(inst.log_folder)) == ["Tolvex.log"]        # the mailer creates none
    assert read_log(inst) == ""
