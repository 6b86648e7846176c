"""Server extensions and addresses, end to end: the real mailer.exe under
Wine against aiosmtpd listing PIPELINING (RFC 2920) and SIZE (RFC 1870),
and servers given as IPv6 literals."""
import email
import os
import re

import pytest

import mail_sink

SCAN = b"II*\x00" + os.urandom(300000)
STATUS_REFUSED = "The mail server refused a recipient"


def deliver(inst, name="scan0050.tif", scan=SCAN, **fields):
    fields = {"from_": "1", "to": "1", "subject": "S", "body": "B", **fields}
    job = inst.job(name=name.split(".")[0] + ".dat", **fields)
    return inst.deliver("-F", name, job=job, scan=inst.scan_file(name, scan))


def read_log(inst):
    with open(os.path.join(inst.log_folder, "Tolvex.log"), "rb") as f:
        return f.read().decode("cp1252")


def sink(inst, tmp_path, **options):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"), **options)
    inst.settings("--port", str(port), "--smtp-timeout", "20")
    return controller, handler


def test_size_declared_is_exactly_what_the_server_receives(inst, tmp_path):
    controller, handler = sink(inst, tmp_path, size_limit=10 * 1024 * 1024, extensions=["PIPELINING"])
    try:
        result = deliver(inst, to="1,2")
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        assert mail["mail_options"] == ["SIZE=%d" % len(mail["data"])]
        assert mail["rcpt_tos"] == ["alice@example.com", "bob@example.org"]
    finally:
        controller.stop()


def test_scan_over_the_size_limit_is_never_sent_and_the_notice_goes_without_it(inst, tmp_path):
    controller, handler = sink(inst, tmp_path, size_limit=100000)
    try:
        result = deliver(inst)
        assert result.returncode == 0, result           # the notice went out
        (notice,) = handler.wait_for(1)
        # The scan's own MAIL FROM never came: only the notice's.
        assert [address for address, _ in handler.mail_from_seen] == ["admin@example.com"]
        assert notice["rcpt_tos"] == ["sender1@example.com"]
        message = email.message_from_bytes(notice["data"])
        assert not message.is_multipart()               # the scan stays out of the notice
        text = message.get_payload(decode=True).decode("latin-1")
        assert "the scan is too large for the server: " in text
        assert "the server takes at most 100,000\r\n\r\nDestination E-Mail Address:" in text
        log = read_log(inst)
        assert re.search(r"STATUS: %s \(the scan is too large for the server: [\d,]+ bytes, the server takes"
                         r" at most 100,000\)\r\n" % STATUS_REFUSED, log), log
        assert os.listdir(inst.spool) == []
    finally:
        controller.stop()


@pytest.mark.parametrize("pipelining", [False, True], ids=["stepwise", "pipelined"])
def test_refused_recipient_gives_the_same_outcome_pipelined_or_not(inst, tmp_path, pipelining):
    controller, handler = sink(inst, tmp_path, refused=["bob@example.org"],
                               extensions=["PIPELINING"] if pipelining else None)
    try:
        result = deliver(inst, to="1,2,3")
        assert result.returncode == 0, result           # the notice went out
        (notice,) = handler.wait_for(1)
        # The job's mail reached nobody, not even the accepted recipients.
        assert notice["rcpt_tos"] == ["sender1@example.com"]
        text = email.message_from_bytes(notice["data"]).get_payload()[0].get_payload(decode=True)
        assert (b"bob@example.org\r\n\r\nDestination E-Mail Address:\r\n\r\nAlice<alice@example.com>\r\n"
                b"Bob<bob@example.org>\r\nCarol<carol@example.net>\r\n") in text
        assert "STATUS: %s\r\n" % STATUS_REFUSED in read_log(inst)
        assert os.listdir(inst.spool) == []
    finally:
        controller.stop()


def test_server_given_as_an_ipv6_literal(inst, tmp_path):
    controller, handler = sink(inst, tmp_path, host="::1")
    inst.settings("--serv", "::1")
    try:
        result = deliver(inst)
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        assert mail["rcpt_tos"] == ["alice@example.com"]
    finally:
        controller.stop()


def test_ipv6_literal_without_a_server_is_no_connection(inst, tmp_path):
    controller, handler = sink(inst, tmp_path)             # on 127.0.0.1 only
    inst.settings("--serv", "::1")
    try:
        result = deliver(inst)
        assert result.returncode == 21, result
        assert sorted(os.listdir(inst.spool)) == ["scan0050.dat", "scan0050.tif"]
        assert handler.messages == []
    finally:
        controller.stop()
