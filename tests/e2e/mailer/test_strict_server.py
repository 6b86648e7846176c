"""Mail that strict servers accept: non-ASCII display names, long subjects
and 8-bit bodies, sent by the real mailer.exe under Wine both to aiosmtpd
and to a strictly configured real Postfix (with Dovecot for AUTH, see
tests/support/strict_mta), read back with Python's email package."""
import email
import email.header
import email.policy
import os
import re
import smtplib
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "strict_mta"))
import mail_sink  # noqa: E402
import strict_mta  # noqa: E402

SCAN = b"II*\x00" + bytes(range(256)) * 4
ACCOUNT = ("scanner", "scan-pass")


@pytest.fixture(scope="session")
def postfix():
    """The strict Postfix for the whole session, relaying to an aiosmtpd
    sink from which the tests read what it accepted."""
    controller, relay, relay_port = mail_sink.start_sink()
    try:
        server = strict_mta.start(relay_port, credentials=ACCOUNT)
    except strict_mta.Failed as failure:
        controller.stop()
        pytest.fail("the strict mail server does not start: %s" % failure)
    yield server, relay
    server.stop()
    controller.stop()


@pytest.fixture(params=["aiosmtpd", "postfix"])
def server(request, inst):
    """(kind, port, handler, port that requires AUTH, its handler)."""
    if request.param == "aiosmtpd":
        controller, handler, port = mail_sink.start_sink()
        auth_controller, auth_handler, auth_port = mail_sink.start_sink(
            credentials=dict([ACCOUNT]))
        yield request.param, port, handler, auth_port, auth_handler
        controller.stop()
        auth_controller.stop()
    else:
        mta, relay = request.getfixturevalue("postfix")
        relay.messages.clear()
        yield request.param, mta.port, relay, mta.auth_port, relay
        relay.messages.clear()


def deliver(inst, port, name, scan=SCAN, **job_fields):
    inst.settings("--port", str(port))
    job = inst.job(name=name.split(".")[0] + ".dat", **job_fields)
    return inst.deliver("-F", name, job=job, scan=inst.scan_file(name, scan))


def received(handler):
    (mail,) = handler.wait_for(1)
    data = mail["data"]
    head = data.split(b"\r\n\r\n", 1)[0]
    assert all(byte < 0x80 for byte in head), "8-bit bytes in the header"
    assert all(len(line) <= 998 for line in data.split(b"\r\n")), "line over 998 bytes"
    return email.message_from_bytes(data, policy=email.policy.default), data


def text_part(message):
    text, attachment = message.get_payload()
    assert attachment.get_payload(decode=True) == SCAN
    return text


def test_latin1_display_names_and_body(inst, server):
    kind, port, handler, _, _ = server
    inst.books(destinations=["1;Zo\xeb \xc4rger;zoe@example.com"],
               senders=["1;J\xfcrgen Gro\xdf;juergen@example.com"])
    body = "F\xfcr Sie = 100 \xa4\r\n" + "\xe9" * 1200 + "\r\n.Punkt am Anfang\r\n\xc0 bient\xf4t"
    result = deliver(inst, port, "scan0071.tif", charset=2, from_="1", to="1, bob@example.org",
                     subject="Gr\xfc\xdfe ", body=body)
    assert result.returncode == 0, (kind, result)
    message, data = received(handler)
    assert message["From"].addresses[0].display_name == "J\xfcrgen Gro\xdf"
    assert message["From"].addresses[0].addr_spec == "juergen@example.com"
    to = [str(header) for header in message.get_all("To")]
    assert to == ["Zo\xeb \xc4rger <zoe@example.com>", "bob@example.org"]
    assert b"\r\nFrom: =?iso-8859-1?B?" in data
    assert message["Subject"] == "Gr\xfc\xdfe 0071"
    text = text_part(message)
    assert text["Content-Transfer-Encoding"] == "quoted-printable"
    assert text.get_content_charset() == "iso-8859-1"
    # The 1200-character line is folded at 998 characters before encoding.
    expected = body.replace("\xe9" * 1200, "\xe9" * 998 + "\r\n" + "\xe9" * 202)
    assert text.get_payload(decode=True).decode("iso-8859-1").startswith(expected + "\r\n")
    # The message as a whole says 7bit and is 7-bit.
    assert message["Content-Transfer-Encoding"] == "7bit"
    assert all(byte < 0x80 for byte in data)


@pytest.mark.wine_env(locale="ja")
def test_shift_jis_display_names(inst, server):
    kind, port, handler, _, _ = server
    inst.books(destinations=["1;山田 花子;hanako@example.com"],
               senders=["1;スキャナー 受付;scanner@example.com"])
    result = deliver(inst, port, "scan0072.tif", charset=1, from_="1", to="1",
                     subject="スキャン".encode("cp932"), body="本文".encode("cp932"))
    assert result.returncode == 0, (kind, result)
    message, data = received(handler)
    assert message["From"].addresses[0].display_name == "スキャナー 受付"
    assert str(message["To"]) == "山田 花子 <hanako@example.com>"
    assert b"\r\nTo: =?iso-2022-jp?B?" in data
    assert message["Subject"] == "スキャン0072"
    text = text_part(message)
    assert text["Content-Transfer-Encoding"] == "7bit"
    assert text.get_payload(decode=True).decode("iso-2022-jp").startswith("本文\r\n")


@pytest.mark.parametrize("charset, subject", [
    (2, "\xc4nderung " * 82),          # one encoded word of 1009 characters
    (0, "Scanned page " * 77),         # plain, 1005 characters with the suffix
    (0, "x" * 1000),                   # plain without a blank to fold at
], ids=["latin1", "plain", "plain-unbroken"])
def test_long_subject_is_folded(inst, server, charset, subject):
    kind, port, handler, _, _ = server
    result = deliver(inst, port, "scan0073.tif", charset=charset, from_="s@example.com",
                     to="alice@example.com", subject=subject, body="Body")
    assert result.returncode == 0, (kind, result)
    message, data = received(handler)
    assert message["Subject"] == subject + "0073"
    subject_lines = data.split(b"\r\nSubject: ", 1)[1].split(b"\r\nMessage-Id:", 1)[0]
    assert b"\r\n " in subject_lines        # folded onto continuation lines


def test_subject_that_fits_stays_one_line(inst, server):
    kind, port, handler, _, _ = server
    result = deliver(inst, port, "scan0074.tif", charset=2, from_="s@example.com",
                     to="alice@example.com", subject="\xe9t\xe9 " * 100, body="B")
    assert result.returncode == 0, (kind, result)
    _, data = received(handler)
    line = data.split(b"\r\nSubject: ", 1)[1].split(b"\r\n", 1)[0]
    assert line.startswith(b"=?iso-8859-1?B?") and line.endswith(b"?=")
    assert data.split(b"\r\nSubject: ", 1)[1].split(b"\r\n", 1)[1].startswith(b"Message-Id: ")


def test_authenticated_plain_delivery(inst, server):
    kind, _, _, auth_port, handler = server
    inst.books(destinations=["1;Alice;alice@example.com"],
               senders=["1;Scanner;scanner@example.com;%s;%s" % ACCOUNT])
    inst.settings("--use-auth", "1")
    result = deliver(inst, auth_port, "scan0075.tif", from_="1", to="1", subject="Scan ",
                     body="Plain text.")
    assert result.returncode == 0, (kind, result)
    message, data = received(handler)
    if kind == "aiosmtpd":
        assert handler.messages[0]["auth_user"] == ACCOUNT[0]
    assert message["From"] == "Scanner <scanner@example.com>"
    assert message["Subject"] == "Scan 0075"
    assert text_part(message).get_payload(decode=True).startswith(b"Plain text.\r\n")
    assert ACCOUNT[1].encode() not in data


def test_wrong_password_is_refused_by_the_strict_server(inst, postfix):
    mta, relay = postfix
    relay.messages.clear()
    inst.books(destinations=["1;Alice;alice@example.com"],
               senders=["1;Scanner;scanner@example.com;%s;wrong" % ACCOUNT[0]])
    # The notice about the failure goes out with the settings' account.
    inst.settings("--use-auth", "1", "--auth-name", ACCOUNT[0], "--auth-pass", ACCOUNT[1])
    result = deliver(inst, mta.auth_port, "scan0076.tif", from_="1", to="1", subject="S", body="B")
    # Dovecot refused the sender's account; the notice about it went out
    # with the settings' account, so the run ends with 0.
    assert result.returncode == 0, result
    (notice,) = relay.wait_for(1)
    assert re.search(r"authentication failed.*sasl_username=scanner", mta.log())
    text = email.message_from_bytes(notice["data"]).get_payload()[0]
    assert "authentication failed" in text.get_payload(decode=True).decode()
    assert notice["rcpt_tos"] == ["scanner@example.com"]


# The strict server must refuse exactly what the mailer used to send, or the
# tests above could pass for the wrong reason.
OLD_FORMS = {
    "8-bit display name": b"From: J\xfcrgen <j@example.com>\r\nSubject: s\r\n\r\nbody\r\n",
    "over-long subject line": b"Subject: " + b"=?iso-8859-1?B?" + b"QUJD" * 250 + b"?=\r\n\r\nbody\r\n",
    "8-bit body labelled 7bit": (b"Subject: s\r\nMIME-Version: 1.0\r\n"
                                 b"Content-Type: text/plain; charset=iso-8859-1\r\n"
                                 b"Content-Transfer-Encoding: 7bit\r\n\r\nF\xfcr Sie\r\n"),
}
NEW_FORMS = {
    "8-bit display name": b"From: =?iso-8859-1?B?SvxyZ2Vu?= <j@example.com>\r\nSubject: s\r\n\r\nbody\r\n",
    "over-long subject line": (b"Subject: =?iso-8859-1?B?" + b"QUJD" * 12 + b"?=\r\n"
                               b" =?iso-8859-1?B?" + b"QUJD" * 12 + b"?=\r\n\r\nbody\r\n"),
    "8-bit body labelled 7bit": (b"Subject: s\r\nMIME-Version: 1.0\r\n"
                                 b"Content-Type: text/plain; charset=iso-8859-1\r\n"
                                 b"Content-Transfer-Encoding: quoted-printable\r\n\r\nF=FCr Sie\r\n"),
}


@pytest.mark.parametrize("case", sorted(OLD_FORMS))
def test_strict_server_refuses_the_old_forms(postfix, case):
    mta, relay = postfix
    relay.messages.clear()
    with smtplib.SMTP("127.0.0.1", mta.port, timeout=30) as client:
        with pytest.raises(smtplib.SMTPDataError) as refused:
            client.sendmail("a@example.com", ["b@example.org"], OLD_FORMS[case])
        assert refused.value.smtp_code == 550
        client.sendmail("a@example.com", ["b@example.org"], NEW_FORMS[case])
    relay.wait_for(1)
    assert len(relay.messages) == 1


JAPANESE_NAMES = ["スキャン文書0001.tif",
                  "営業部の見積書と請求書と納品書の控え一式をまとめたもの0002.tif"]


@pytest.mark.wine_env(locale="ja")
@pytest.mark.parametrize("name", JAPANESE_NAMES)
def test_japanese_file_name_in_rfc2231_and_encoded_words(inst, server, name):
    # The scan's name is Shift_JIS on this system; it goes out as UTF-8 in
    # the RFC 2231 parameter and in RFC 2047 words, never as raw bytes.
    kind, port, handler, _, _ = server
    result = deliver(inst, port, name, from_="1", to="1", subject="S", body="B")
    assert result.returncode == 0, result
    message, data = received(handler)
    attachment = message.get_payload()[1]
    assert attachment.get_payload(decode=True) == SCAN
    assert attachment.get_filename() == name
    assert attachment.get_content_type() == "image/tiff"
    assert attachment.get_param("name") == name
    # A strict reader finds no defect, and an older one the encoded words.
    strict = email.message_from_bytes(data, policy=email.policy.strict).get_payload()[1]
    assert strict.get_filename() == name
    old = email.message_from_bytes(data).get_payload()[1]
    plain = old.get_filename()
    assert str(email.header.make_header(email.header.decode_header(plain))) == name
    head = data.split(b"\r\n\r\n--", 2)[2].split(b"\r\n\r\n", 1)[0]
    assert all(len(line) <= 78 for line in head.split(b"\r\n"))


def test_ascii_file_name_stays_as_it_was(inst, server):
    kind, port, handler, _, _ = server
    result = deliver(inst, port, "scan0077.tif", from_="1", to="1", subject="S", body="B")
    assert result.returncode == 0, result
    message, data = received(handler)
    assert (b'Content-Type: image/tiff; name="scan0077.tif"\r\n'
            b'Content-Disposition: attachment;\r\n filename="scan0077.tif"\r\n') in data
