"""Send mode end to end: real mailer.exe under Wine, a real SMTP server
(aiosmtpd) on loopback, and Python's email package as an independent reader
of what arrived."""
import email
import email.header
import email.policy
import os
import re
import subprocess
import time

import pytest

import mail_sink
from helpers import WINE64, run_detached
from wine_start import is_silent_start_failure, note_retry

SCAN = bytes(range(256)) * 40 + b"tail"          # 10244 bytes, every byte value


@pytest.fixture
def sink(inst, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"))
    inst.settings("--port", str(port))
    handler.port = port
    yield handler
    controller.stop()


def decoded_subject(message):
    return str(email.header.make_header(email.header.decode_header(message["Subject"])))


def parts(message):
    assert message.get_content_type() == "multipart/mixed"
    text, attachment = message.get_payload()
    return text, attachment


def assert_crlf_only(data):
    """Every line of the transmitted text ends with CR LF: no bare LF, no lone CR."""
    assert not re.search(rb"(?<!\r)\n", data), "bare LF on the wire"
    assert not re.search(rb"\r(?!\n)", data), "lone CR on the wire"


def deliver(inst, name, scan=SCAN, **job_fields):
    job = inst.job(name=name.split(".")[0] + ".dat", **job_fields)
    scan_path = inst.scan_file(name, scan)
    return inst.deliver("-F", name, job=job, scan=scan_path)


def log_text(inst, name="Tolvex.log"):
    path = os.path.join(inst.log_folder, name)
    with open(path, "rb") as f:
        return f.read().decode("cp1252")


def test_scan_delivered_with_every_header_and_the_attachment(inst, sink):
    result = deliver(inst, "scan0042.tif", from_="1", to="2, dave@example.com",
                     subject="Scan ", body="Hello,\r\nyour scan.", sig1="--", sig2="Desk")
    assert result.returncode == 0, result
    assert "exit code 0" in result.stdout
    (mail,) = sink.wait_for(1)
    assert mail["mail_from"] == "sender1@example.com"
    assert mail["rcpt_tos"] == ["bob@example.org", "dave@example.com"]

    data = mail["data"]
    assert_crlf_only(data)
    head = data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    assert [line.split(b":")[0] for line in head] == [
        b"Date", b"From", b"To", b"To", b"Subject", b"Message-Id", b"MIME-Version",
        b"Content-Transfer-Encoding", b"Content-Type", b"X-Mailer"]
    message = email.message_from_bytes(data)
    assert re.fullmatch(r"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                        r"\d{4} \d\d:\d\d:\d\d [+-]\d{4}", message["Date"])
    assert message["From"] == "Sender One <sender1@example.com>"
    assert message.get_all("To") == ["Bob<bob@example.org>", "dave@example.com"]
    assert message["Subject"] == "Scan 0042"
    # The local part is a dot-atom: no dot before the at-sign.
    assert re.fullmatch(r"<\d{14}\.[0-9A-F]{2}\.[0-9A-F]+\.[0-9A-F]{16}@example\.com>", message["Message-Id"])
    assert message["MIME-Version"] == "1.0"
    assert message["X-Mailer"] == "Tarnwick Version 2.0.0"
    boundary = message.get_boundary()
    assert len(boundary) == 51 and boundary.startswith("_")

    text, attachment = parts(message)
    assert text.get_content_type() == "text/plain"
    assert text.get_param("charset") == "us-ascii"
    assert text["Content-Transfer-Encoding"] == "7bit"
    assert text.get_payload(decode=True).startswith(b"Hello,\r\nyour scan.\r\n--\r\nDesk\r\n")
    assert attachment.get_content_type() == "image/tiff"
    assert attachment.get_filename() == "scan0042.tif"
    assert attachment.get_param("name") == "scan0042.tif"
    assert attachment.get_payload(decode=True) == SCAN

    # Sent: the job's files leave the spool folder and the log has its record.
    assert sorted(os.listdir(inst.spool)) == []
    log = log_text(inst)
    assert "FROM: Sender One<sender1@example.com>\r\n" in log
    assert "TO: Bob <bob@example.org>\r\ndave@example.com\r\n" in log
    assert "ATTACH FILE: scan0042.tif(10,244 bytes)\r\n\r\n" in log
    # No recipient file of the run is left behind.
    assert not [f for f in os.listdir(inst.work) if f.upper().startswith("TOLVEX_DEST")]


@pytest.mark.parametrize("charset, subject, body, expect_subject, expect_body", [
    (0, "Plain scan", "Line one\r\nLine two", "Plain scan0007", "Line one\r\nLine two"),
    (2, "Gr\xfc\xdfe Scan".encode("latin-1"), "F\xfcr Sie\r\n\xc0 bient\xf4t".encode("latin-1"),
     "Gr\xfc\xdfe Scan0007", "F\xfcr Sie\r\n\xc0 bient\xf4t"),
    (1, "スキャン文書".encode("cp932"), "本文です。\r\n二行目：ｶﾀｶﾅなし".encode("cp932").replace("ｶﾀｶﾅなし".encode("cp932"), "表示".encode("cp932")),
     "スキャン文書0007", "本文です。\r\n二行目：表示"),
])
def test_texts_decode_back_for_each_charset_class(inst, sink, charset, subject, body,
                                                  expect_subject, expect_body):
    result = deliver(inst, "scan0007.pdf", charset=charset, from_="sender@example.com",
                     to="alice@example.com", subject=subject, body=body)
    assert result.returncode == 0, result
    (mail,) = sink.wait_for(1)
    assert_crlf_only(mail["data"])
    message = email.message_from_bytes(mail["data"])
    assert decoded_subject(message) == expect_subject
    text, attachment = parts(message)
    name = {0: "us-ascii", 1: "iso-2022-jp", 2: "iso-8859-1"}[charset]
    assert text.get_param("charset") == name
    if charset != 0:
        assert message["Subject"].startswith("=?%s?B?" % name)
    decoded = text.get_payload(decode=True).decode(name)
    assert decoded.startswith(expect_body + "\r\n"), decoded
    assert attachment.get_content_type() == "application/octet-stream"
    assert attachment.get_payload(decode=True) == SCAN


def test_japanese_body_lines_end_with_crlf_and_dots_are_doubled(inst, sink):
    body = "一行目\r\n.\r\n..二\r\n三行目".encode("cp932")
    result = deliver(inst, "scan0001.tif", charset=1, from_="s@example.com",
                     to="alice@example.com", subject=b"x", body=body)
    assert result.returncode == 0, result
    (mail,) = sink.wait_for(1)
    assert_crlf_only(mail["data"])
    text, _ = parts(email.message_from_bytes(mail["data"]))
    # The server removed the transparency dots again: the text is what was written.
    assert text.get_payload(decode=True).decode("iso-2022-jp").startswith("一行目\r\n.\r\n..二\r\n三行目\r\n")


def test_line_breaks_cannot_add_header_lines_or_commands(inst, sink):
    # A book written with CR LF line ends leaves a CR on every address; the job
    # file's fields may hold bare LFs, which its clean-up keeps.
    inst.books(destinations=["1;Eve;eve@example.com"], senders=["1;Sender One;sender1@example.com"],
               crlf=True)
    result = deliver(inst, "scan0003.tif", from_=b"s@example.com", from_name=b"Evil\nBcc: a@evil.example",
                     to=b"1,\nfrank@example.com\n",
                     subject=b"Hi\r\nBcc: evil@example.com\r\n", body=b"Body")
    assert result.returncode == 0, result
    (mail,) = sink.wait_for(1)
    assert mail["rcpt_tos"] == ["eve@example.com", "frank@example.com"]
    message = email.message_from_bytes(mail["data"])
    assert message.get_all("Bcc") is None
    assert message["From"] == "EvilBcc: a@evil.example <s@example.com>"
    assert message.get_all("To") == ["Eve<eve@example.com>", "frank@example.com"]
    assert decoded_subject(message).startswith("HiBcc: evil@example.com")


def test_refused_recipient_leads_to_notice_two(inst, sink, tmp_path):
    sink.refused.add("bob@example.org")
    result = deliver(inst, "scan0005.tif", from_="1", to="1,2,3", subject="S", body="B")
    assert result.returncode == 0, result
    # Only the notice arrives; the refused delivery sent no mail at all.
    (notice,) = sink.wait_for(1)
    time.sleep(0.5)
    assert len(sink.messages) == 1
    assert notice["mail_from"] == "admin@example.com"
    assert notice["rcpt_tos"] == ["sender1@example.com"]
    message = email.message_from_bytes(notice["data"])
    assert message["From"] == "Administrator <admin@example.com>"
    text, attachment = parts(message)
    body = text.get_payload(decode=True).decode("us-ascii")
    assert "bob@example.org\r\n\r\nDestination E-Mail Address:\r\n\r\n" in body
    assert "Alice<alice@example.com>\r\nBob<bob@example.org>\r\nCarol<carol@example.net>\r\n" in body
    assert attachment.get_payload(decode=True) == SCAN
    assert os.listdir(inst.spool) == []
    log = log_text(inst)
    assert log.count("DATE: ") == 1                     # the notice adds no record
    assert "STATUS: The mail server refused a recipient\r\n" in log
    # The recipient files of both sets are gone with the run.
    assert not [n for n in os.listdir(inst.work) if n.upper().startswith("TOLVEX_DEST")]


def test_unreachable_server_keeps_the_job(inst):
    inst.settings("--port", "1")                      # nothing listens there
    result = deliver(inst, "scan0009.tif", from_="1", to="1", subject="S", body="B")
    assert result.returncode == 21, result
    assert sorted(os.listdir(inst.spool)) == ["scan0009.dat", "scan0009.tif"]
    assert log_text(inst).count("DATE: ") == 1


def test_silent_server_times_out_instead_of_hanging(inst, tmp_path):
    import socket
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    port = listener.getsockname()[1]
    inst.settings("--port", str(port), "--smtp-timeout", "2")
    try:
        started = time.monotonic()
        result = deliver(inst, "scan0010.tif", from_="1", to="1", subject="S", body="B")
        elapsed = time.monotonic() - started
    finally:
        listener.close()
    assert result.returncode == 21, result
    assert elapsed < 30
    assert sorted(os.listdir(inst.spool)) == ["scan0010.dat", "scan0010.tif"]


def test_missing_job_file_is_a_logged_failure_that_keeps_the_scan(inst, sink):
    # Nothing can be sent without the job: a failure, not a success, and the
    # scan that was never sent stays.
    scan = inst.scan_file("scan0011.tif", SCAN)
    result = inst.deliver("-F", "scan0011.tif", scan=scan)
    assert result.returncode == 25, result
    assert sink.messages == []
    assert os.listdir(inst.spool) == ["scan0011.tif"]
    log = log_text(inst)
    assert log.count("DATE: ") == 1
    # The record names the job file that was looked for.
    assert re.search(r"STATUS: Unknown error \(no job file [^\r\n]*\\Spool\\scan0011\.dat\)\r\n"
                     r"ATTACH FILE: scan0011\.tif\(10,244 bytes\)\r\n", log), log


def test_concurrent_deliveries_all_arrive(inst, sink, wine):
    count = 5
    names = ["scan%04d.tif" % (100 + i) for i in range(count)]
    for name in names:
        job = inst.job(name=name.split(".")[0] + ".dat", from_="1", to="1,2",
                       subject="Job ", body=name)
        # Place both files in the spool folder without starting the mailer.
        spool = inst.spool
        with open(os.path.join(spool, name), "wb") as f:
            f.write(SCAN + name.encode())
        with open(job, "rb") as src, open(os.path.join(spool, name.split(".")[0] + ".dat"), "wb") as dst:
            dst.write(src.read())
    env = wine.env()
    runs = [subprocess.Popen([WINE64, str(wine.mailer), "-F" + name], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE) for name in names]
    outcomes = [run.communicate(timeout=120) for run in runs]
    codes = [run.returncode for run in runs]
    # A run that Wine failed to start touched nothing: its job is still in
    # the spool folder, and it is run again on its own.
    for i, name in enumerate(names):
        if is_silent_start_failure(codes[i], b"", outcomes[i][1]):
            note_retry(["mailer.exe", "-F" + name], 0)
            retry = run_detached([WINE64, str(wine.mailer), "-F" + name], env, timeout=120)
            codes[i], outcomes[i] = retry.returncode, (retry.stdout_bytes, retry.stderr_bytes)
    assert codes == [0] * count, [err[1][-2000:] for err in outcomes]
    mails = sink.wait_for(count)
    assert len(mails) == count
    bodies = sorted(email.message_from_bytes(m["data"]).get_payload()[0].get_payload(decode=True)
                    .split(b"\r\n")[0] for m in mails)
    assert bodies == sorted(n.encode() for n in names)
    for m in mails:
        attachment = email.message_from_bytes(m["data"]).get_payload()[1]
        assert attachment.get_payload(decode=True).startswith(SCAN)
    assert os.listdir(inst.spool) == []
    assert log_text(inst).count("DATE: ") == count


@pytest.mark.wine_env(locale="de")
def test_german_system_sends_the_default_subject_as_latin1(inst, sink):
    # The subject comes from the SUBJECT setting, so it follows the system
    # language (German: ISO-8859-1); the job's own body stays ISO-2022-JP.
    inst.settings("--subject-hex", "Gr\xfc\xdfe vom Scanner ".encode("cp1252").hex())
    result = deliver(inst, "scan0012.tif", charset=1, from_="s@example.com", to="alice@example.com",
                     body="日本語の本文".encode("cp932"))
    assert result.returncode == 0, result
    (mail,) = sink.wait_for(1)
    message = email.message_from_bytes(mail["data"])
    assert message["Subject"].startswith("=?iso-8859-1?B?")
    assert decoded_subject(message) == "Gr\xfc\xdfe vom Scanner 0012"
    text, _ = parts(message)
    assert text.get_param("charset") == "iso-2022-jp"
    assert text.get_payload(decode=True).decode("iso-2022-jp").startswith("日本語の本文\r\n")


@pytest.mark.wine_env(locale="ja")
def test_japanese_system_sends_default_texts_as_iso2022jp(inst, sink):
    # No subject, body or signature in the job: all three come from the
    # settings, written in Shift_JIS, and follow the system language.
    inst.settings("--subject-hex", "スキャン ".encode("cp932").hex(),
                  "--body-hex", "添付をご確認ください。\r\n$NAME".encode("cp932").hex(),
                  "--signature-hex", "総務部".encode("cp932").hex())
    result = deliver(inst, "scan0013.tif", charset=0, from_="1", to="1")
    assert result.returncode == 0, result
    (mail,) = sink.wait_for(1)
    assert_crlf_only(mail["data"])
    message = email.message_from_bytes(mail["data"])
    assert message["Subject"].startswith("=?iso-2022-jp?B?")
    assert decoded_subject(message) == "スキャン 0013"
    text, _ = parts(message)
    assert text.get_param("charset") == "iso-2022-jp"
    assert text.get_payload(decode=True).decode("iso-2022-jp").startswith(
        "添付をご確認ください。\r\nSender One\r\n総務部\r\n")


def zone_now(tz):
    """The numeric zone that the Date header must carry in tz right now."""
    import datetime
    import zoneinfo
    offset = datetime.datetime.now(zoneinfo.ZoneInfo(tz)).utcoffset()
    minutes = int(offset.total_seconds()) // 60
    sign = "+" if minutes >= 0 else "-"
    return "%s%02d%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60)


@pytest.mark.parametrize("tz", ["Asia/Tokyo", "America/New_York", "America/St_Johns",
                                "Asia/Kolkata", "Australia/Sydney", "UTC"])
def test_date_carries_the_local_zone_with_daylight_saving(inst, sink, monkeypatch, tz):
    # Wine takes the time zone from TZ; Sydney keeps summer time in December,
    # New York in July, so one of them always checks the daylight offset.
    monkeypatch.setenv("TZ", tz)
    result = deliver(inst, "scan0014.tif", from_="s@example.com", to="alice@example.com",
                     subject="S", body="B")
    assert result.returncode == 0, result
    (mail,) = sink.wait_for(1)
    date = email.message_from_bytes(mail["data"])["Date"]
    assert date.endswith(" " + zone_now(tz)), date


def test_two_runs_with_the_same_counter_get_different_message_ids(inst, sink):
    # The counter byte repeats across concurrent runs and after it wraps;
    # the same sender in the same second must still get two identifiers.
    ids = []
    for number in (1, 2):
        inst.settings("--mail-count", "7")
        result = deliver(inst, "scan%04d.tif" % (80 + number), from_="1", to="1", subject="S", body="B")
        assert result.returncode == 0, result
        mail = sink.wait_for(number)[-1]
        ids.append(email.message_from_bytes(mail["data"])["Message-Id"])
    assert ids[0] != ids[1]
    counters = [re.fullmatch(r"<\d{14}\.([0-9A-F]{2})\.[0-9A-F]+\.[0-9A-F]{16}@example\.com>", i).group(1)
                for i in ids]
    assert counters[0] == counters[1]
