"""Delivery over TLS, end to end: the real mailer.exe under Wine (Schannel)
against aiosmtpd with STARTTLS and with implicit TLS, certificates made by
openssl for this run, the test CA trusted through `tolvexctl trust-ca`."""
import email
import os
import socket
import threading
import time

import pytest

import mail_sink
import record_proxy
import test_certificates

SCAN = b"II*\x00" + os.urandom(300000)
ACCOUNTS = {"account2": "secret2", "notices": "n0tice-pass"}
SECRETS = list(ACCOUNTS.values())
SERVER = "localhost"        # the name the certificates carry


@pytest.fixture(scope="module")
def certs(tmp_path_factory, wine):
    """The certificates, with the test CA trusted in the prefix for this
    module only: the other tests speak plain SMTP and never see it."""
    made = test_certificates.make_certificates(tmp_path_factory.mktemp("certs"))
    ca = wine.windows_path(made["ca"][0])
    wine.ctl("trust-ca", ca)
    yield made
    wine.ctl("trust-ca", ca, "--remove")


def context(certs, name):
    return mail_sink.server_tls_context(*certs[name])


def start(inst, tmp_path, certs, mode, name="good", credentials=None, mechanisms=None, verify=None,
          server=SERVER, tls=None):
    """A sink with STARTTLS ("starttls") or implicit TLS ("implicit"), and the
    installation's settings pointing at it as server (an address literal
    makes the sink listen there)."""
    tls = tls or context(certs, name)
    controller, handler, port = mail_sink.start_sink(
        folder=str(tmp_path / "mail"), credentials=credentials, mechanisms=mechanisms,
        starttls=tls if mode == "starttls" else None, implicit_tls=tls if mode == "implicit" else None,
        host=server if server[0].isdigit() or ":" in server else "127.0.0.1")
    args = ["--serv", server, "--port", str(port),
            "--smtp-security", "1" if mode == "starttls" else "2"]
    if verify is not None:
        args += ["--smtp-verify", str(verify)]
    if credentials:
        args += ["--use-auth", "1", "--auth-name", "notices", "--auth-pass", "n0tice-pass"]
    inst.settings(*args)
    return controller, handler


def deliver(inst, name="scan0040.tif", **fields):
    fields = {"from_": "2", "to": "1", "subject": "S", "body": "B", **fields}
    job = inst.job(name=name.split(".")[0] + ".dat", **fields)
    return inst.deliver("-F", name, job=job, scan=inst.scan_file(name, SCAN))


def read_log(inst):
    with open(os.path.join(inst.log_folder, "Tolvex.log"), "rb") as f:
        return f.read().decode("cp1252")


def run_report(inst, result):
    """A failed run's result with its log and transcript, as far as written."""
    parts = [repr(result)]
    for name in ("Tolvex.log", "SmtpTrace.log"):
        path = os.path.join(inst.log_folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                parts.append(f.read().decode("latin-1"))
    return "\n".join(parts)


def assert_no_secret(*texts):
    for text in texts:
        if isinstance(text, bytes):
            text = text.decode("latin-1")
        for secret in SECRETS:
            assert secret not in text


def assert_kept_with_reason(inst, result, reason):
    assert result.returncode == 21, result
    assert sorted(os.listdir(inst.spool)) == ["scan0040.dat", "scan0040.tif"]
    assert ("STATUS: Could not connect to the mail server (%s)\r\n" % reason) in read_log(inst)


def attachment_of(mail):
    message = email.message_from_bytes(mail["data"])
    text, attachment = message.get_payload()
    return attachment.get_payload(decode=True)


# Large enough for several of the sender's batches of records and a last,
# partly filled one.
LARGE_SCAN = b"II*\x00" + os.urandom(9 * 1024 * 1024 + 12345)


@pytest.mark.parametrize("mode, scan", [("starttls", SCAN), ("implicit", SCAN), ("starttls", LARGE_SCAN)],
                         ids=["starttls", "implicit", "starttls-9MB"])
def test_delivery_over_tls_keeps_the_attachment_intact(inst, tmp_path, certs, mode, scan):
    controller, handler = start(inst, tmp_path, certs, mode)
    try:
        job = inst.job(name="scan0040.dat", from_="2", to="1", subject="S", body="B")
        result = inst.deliver("-F", "scan0040.tif", job=job, scan=inst.scan_file("scan0040.tif", scan))
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        assert mail["tls"]
        assert mail["mail_from"] == "sender2@example.com"
        assert attachment_of(mail) == scan
        assert os.listdir(inst.spool) == []
    finally:
        controller.stop()


@pytest.mark.parametrize("mode, mechanism", [("starttls", "CRAM-MD5"), ("starttls", "LOGIN"),
                                             ("starttls", "PLAIN"), ("implicit", "PLAIN")])
def test_each_mechanism_over_tls(inst, tmp_path, certs, mode, mechanism):
    # With STARTTLS the sink offers AUTH only after the handshake: the list
    # from before TLS must have been thrown away and read anew.
    controller, handler = start(inst, tmp_path, certs, mode, credentials=ACCOUNTS,
                                mechanisms=[mechanism])
    # The transcript shows how far a failed run got (connection, handshake,
    # greeting), which the exit code alone does not.
    inst.settings("--smtp-trace", "1")
    try:
        result = deliver(inst)
        assert result.returncode == 0, run_report(inst, result)
        (mail,) = handler.wait_for(1)
        assert mail["tls"] and mail["auth_user"] == "account2"
        assert handler.auth_seen == [(mechanism, True)]
        assert attachment_of(mail) == SCAN
        assert_no_secret(result.stdout, result.stderr, read_log(inst), mail["data"])
    finally:
        controller.stop()


@pytest.mark.parametrize("arrival", record_proxy.MODES)
def test_implicit_tls_takes_the_server_records_however_they_arrive(inst, tmp_path, certs, arrival):
    # split: every record in two reads, so the handshake sees partial
    # records and each message alone; merged: the greeting in the same read
    # as the handshake's last records, to be kept for the first decryption.
    # A record lost or taken twice breaks the handshake (21) or leaves the
    # greeting unread until the short reply wait ends.
    controller, handler = start(inst, tmp_path, certs, "implicit", credentials=ACCOUNTS, mechanisms=["PLAIN"])
    proxy = record_proxy.RecordProxy(controller.port, arrival)
    inst.settings("--port", str(proxy.port), "--smtp-timeout", "30", "--smtp-trace", "1")
    try:
        result = deliver(inst)
        assert result.returncode == 0, run_report(inst, result)
        (mail,) = handler.wait_for(1)
        assert mail["tls"] and mail["auth_user"] == "account2"
        assert attachment_of(mail) == SCAN
    finally:
        proxy.stop()
        controller.stop()


@pytest.mark.parametrize("mode, name, reason", [
    ("starttls", "untrusted", "TLS: the server's certificate is not trusted"),
    ("starttls", "self_signed", "TLS: the server's certificate is not trusted"),
    ("starttls", "wrong_name", "TLS: the server's certificate is for another host name"),
    ("starttls", "expired", "TLS: the server's certificate has expired or is not yet valid"),
    ("implicit", "untrusted", "TLS: the server's certificate is not trusted"),
    ("implicit", "wrong_name", "TLS: the server's certificate is for another host name"),
])
def test_refused_certificate_keeps_the_job_and_sends_nothing(inst, tmp_path, certs, mode, name, reason):
    controller, handler = start(inst, tmp_path, certs, mode, name=name, credentials=ACCOUNTS)
    try:
        result = deliver(inst)
        assert_kept_with_reason(inst, result, reason)
        time.sleep(0.3)
        assert handler.messages == [] and handler.mail_from_seen == [] and handler.auth_seen == []
    finally:
        controller.stop()


@pytest.mark.parametrize("mode, server, name, reason", [
    ("starttls", "127.0.0.1", "ip_address", None),
    ("implicit", "::1", "ip_address", None),
    # Only iPAddress entries count for an address: not a DNS name that
    # spells it, nor a certificate for a host name.
    ("starttls", "127.0.0.1", "ip_as_dns", "TLS: the server's certificate is for another host name"),
    ("implicit", "::1", "ip_as_dns", "TLS: the server's certificate is for another host name"),
    ("starttls", "127.0.0.1", "good", "TLS: the server's certificate is for another host name"),
])
def test_relay_given_by_address_is_checked_against_the_certificates_addresses(
        inst, tmp_path, certs, mode, server, name, reason):
    controller, handler = start(inst, tmp_path, certs, mode, name=name, server=server)
    try:
        result = deliver(inst)
        if reason:
            assert_kept_with_reason(inst, result, reason)
            assert handler.mail_from_seen == []
        else:
            assert result.returncode == 0, result
            (mail,) = handler.wait_for(1)
            assert mail["tls"] and attachment_of(mail) == SCAN
    finally:
        controller.stop()


@pytest.mark.parametrize("mode", ["starttls", "implicit"])
def test_server_asking_for_an_optional_client_certificate_gets_a_handshake(inst, tmp_path, certs, mode):
    import ssl
    tls = context(certs, "good")
    tls.verify_mode = ssl.CERT_OPTIONAL
    tls.load_verify_locations(certs["ca"][0])
    controller, handler = start(inst, tmp_path, certs, mode, tls=tls)
    try:
        result = deliver(inst)
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        assert mail["tls"] and attachment_of(mail) == SCAN
    finally:
        controller.stop()


@pytest.mark.parametrize("mode", ["starttls", "implicit"])
def test_verification_off_accepts_a_self_signed_certificate(inst, tmp_path, certs, mode):
    controller, handler = start(inst, tmp_path, certs, mode, name="self_signed", verify=0)
    try:
        result = deliver(inst)
        assert result.returncode == 0, result
        (mail,) = handler.wait_for(1)
        assert mail["tls"] and attachment_of(mail) == SCAN
    finally:
        controller.stop()


def test_server_without_starttls_gets_nothing_in_clear(inst, tmp_path, certs):
    # A plain server that would take AUTH and mail in clear.
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"), credentials=ACCOUNTS)
    inst.settings("--serv", SERVER, "--port", str(port), "--smtp-security", "1", "--use-auth", "1",
                  "--smtp-trace", "1")
    try:
        result = deliver(inst)
        assert_kept_with_reason(inst, result, "TLS: the server does not offer STARTTLS")
        time.sleep(0.3)
        assert handler.auth_seen == [] and handler.mail_from_seen == [] and handler.messages == []
    finally:
        controller.stop()
    trace = read_transcript(inst)
    assert "-- TLS: the server does not offer STARTTLS" in trace
    assert "C: QUIT" in trace and "C: AUTH" not in trace


def test_unknown_security_value_sends_nothing(inst, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"))
    inst.settings("--serv", SERVER, "--port", str(port), "--raw", "SMTP SECURITY=dword:03000000")
    try:
        result = deliver(inst)
        assert_kept_with_reason(inst, result, "TLS: unknown SMTP SECURITY value, nothing sent")
        assert handler.mail_from_seen == []
    finally:
        controller.stop()


class ScriptedServer:
    """A raw server for one connection: plays lines, then what `after` does
    with the socket (close at once, or stay silent)."""

    def __init__(self, lines, after):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.lines, self.after = lines, after
        self.received = b""
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.listener.settimeout(60)
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        client.settimeout(30)
        with client:
            try:
                for send, expect in self.lines:
                    if send:
                        client.sendall(send)
                    if expect:
                        while expect not in self.received:
                            chunk = client.recv(4096)
                            if not chunk:
                                return
                            self.received += chunk
                if self.after == "silent":
                    while True:
                        chunk = client.recv(4096)
                        if not chunk:
                            return
                        self.received += chunk
                else:
                    self.received += client.recv(4096)     # the ClientHello, then close
            except OSError:
                pass

    def stop(self):
        self.listener.close()
        self.thread.join(40)


STARTTLS_SCRIPT = [(b"220 ready\r\n", b"\r\n"), (b"250-hi\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n", b"STARTTLS\r\n"),
                   (b"220 go ahead\r\n", None)]


@pytest.mark.parametrize("mode, after, reason", [
    ("starttls", "close", "TLS: the server closed the connection during the handshake"),
    ("starttls", "silent", "TLS: the handshake timed out"),
    ("implicit", "close", "TLS: the server closed the connection during the handshake"),
])
def test_handshake_that_breaks_off_keeps_the_job_within_the_bound(inst, mode, after, reason):
    server = ScriptedServer(STARTTLS_SCRIPT if mode == "starttls" else [], after)
    inst.settings("--serv", SERVER, "--port", str(server.port), "--smtp-security",
                  "1" if mode == "starttls" else "2", "--smtp-timeout", "3", "--use-auth", "1")
    try:
        started = time.monotonic()
        result = deliver(inst)
        elapsed = time.monotonic() - started
        assert_kept_with_reason(inst, result, reason)
        assert elapsed < 20
    finally:
        server.stop()
    # Nothing after STARTTLS in clear: what followed it was the handshake.
    tail = server.received.split(b"STARTTLS\r\n", 1)[-1]
    assert b"AUTH" not in tail and b"MAIL FROM" not in tail
    if mode == "starttls":
        assert tail[:1] == b"\x16"          # a TLS handshake record


class StalledTlsServer(ScriptedServer):
    """Takes STARTTLS and the envelope, answers DATA with 354, then stops
    reading ("silent") or drops the connection ("close") in the middle of
    the content."""

    def __init__(self, tls, after):
        self.tls = tls
        super().__init__([], after)

    def run(self):
        self.listener.settimeout(60)
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        client.settimeout(60)
        try:
            client.sendall(b"220 ready\r\n")
            stream = client.makefile("rb")
            secure = None
            while True:
                line = (secure or stream).readline()
                if not line:
                    return
                verb = line[:4].upper()
                if verb == b"EHLO":
                    reply = b"250-hi\r\n250 STARTTLS\r\n" if secure is None else b"250 hi\r\n"
                elif verb == b"STAR":
                    client.sendall(b"220 go ahead\r\n")
                    client = self.tls.wrap_socket(client, server_side=True)
                    secure = client.makefile("rb")
                    continue
                elif verb == b"DATA":
                    client.sendall(b"354 go on\r\n")
                    self.received += client.recv(65536)
                    if self.after == "silent":
                        time.sleep(12)
                    return
                else:
                    reply = b"250 ok\r\n"
                client.sendall(reply)
        except OSError:
            pass
        finally:
            client.close()


@pytest.mark.parametrize("after", ["silent", "close"])
def test_server_that_stops_taking_the_content_keeps_the_job_within_the_bound(inst, certs, after):
    # 20 MB of content is more than both sides' socket buffers hold, so the
    # sender is still sending when the server stops.
    server = StalledTlsServer(context(certs, "good"), after)
    inst.settings("--serv", SERVER, "--port", str(server.port), "--smtp-security", "1",
                  "--smtp-timeout", "3")
    try:
        started = time.monotonic()
        job = inst.job(name="scan0040.dat", from_="2", to="1", subject="S", body="B")
        result = inst.deliver("-F", "scan0040.tif", job=job,
                              scan=inst.scan_file("scan0040.tif", os.urandom(15 * 1024 * 1024)))
        elapsed = time.monotonic() - started
    finally:
        server.stop()
    assert result.returncode == 22, result
    assert sorted(os.listdir(inst.spool)) == ["scan0040.dat", "scan0040.tif"]
    assert server.received, "the server saw no content"
    assert elapsed < 25


def read_transcript(inst):
    path = os.path.join(inst.log_folder, "SmtpTrace.log")
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def test_transcript_shows_the_dialogue_but_no_secret_and_no_content(inst, tmp_path, certs):
    import base64
    controller, handler = start(inst, tmp_path, certs, "starttls", credentials=ACCOUNTS,
                                mechanisms=["LOGIN"])
    inst.settings("--smtp-trace", "1")
    try:
        result = deliver(inst, subject="Quarterly figures", body="Confidential body text")
        assert result.returncode == 0, result
        handler.wait_for(1)
    finally:
        controller.stop()
    trace = read_transcript(inst)
    lines = trace.split("\r\n")
    assert lines[0].startswith("=== ") and "to localhost port" in lines[0]
    assert "STARTTLS required, certificate checked" in lines[0]
    for expected in ("C: EHLO ", "S: 250-", "C: STARTTLS", "S: 220 ", "-- TLS: TLS 1.2, ",
                     "C: AUTH LOGIN", "C: ********", "S: 235 ", "C: MAIL FROM:<sender2@example.com>",
                     "C: DATA", "C: (message content, ", "C: .", "C: QUIT", "-- result 0"):
        assert expected in trace, expected
    # Neither the credentials (also not in base64) nor the message.
    for secret in ("account2", "secret2"):
        assert secret not in trace
        assert base64.b64encode(secret.encode()).decode() not in trace
    assert "Quarterly" not in trace and "Confidential" not in trace
    assert_no_secret(trace, read_log(inst), result.stdout)


def test_transcript_of_a_refused_certificate_and_its_bound(inst, tmp_path, certs):
    # An old transcript near its limit: the oldest dialogues make room.
    old = "".join("=== old run %d\r\n%s\r\n" % (i, "x" * 1000) for i in range(1100))
    os.makedirs(inst.log_folder, exist_ok=True)
    with open(os.path.join(inst.log_folder, "SmtpTrace.log"), "wb") as f:
        f.write(old.encode())
    controller, handler = start(inst, tmp_path, certs, "implicit", name="untrusted")
    inst.settings("--smtp-trace", "1")
    try:
        result = deliver(inst)
        assert result.returncode == 21, result
    finally:
        controller.stop()
    trace = read_transcript(inst)
    assert len(trace) <= 1024 * 1024
    assert trace.startswith("=== old run ")
    assert "=== old run 0\r\n" not in trace
    assert trace.rstrip().endswith("-- result 21")
    assert "-- TLS: the server's certificate is not trusted" in trace


def test_no_transcript_without_the_setting(inst, tmp_path, certs):
    controller, handler = start(inst, tmp_path, certs, "starttls")
    try:
        assert deliver(inst).returncode == 0
    finally:
        controller.stop()
    assert not os.path.exists(os.path.join(inst.log_folder, "SmtpTrace.log"))
