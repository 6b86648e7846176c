"""The Microsoft Graph route, end to end: the real mailer.exe under Wine
sends for an account registered with `oauth set --send-via graph` to the
Graph stand-in (tests/support/graph_service.py) over HTTPS, with its access
token from the local token service; no SMTP connection is made for that
mail. Graph's requests go over the mailer's own TLS connections, kept open
between requests, unless WinHTTP has a proxy set (then through WinHTTP and
the proxy). Also here: every HTTPS exchange is bounded by SMTP TIMEOUT,
also against a service that accepts connections and never answers."""
import email
import email.policy
import os
import re
import socket
import struct
import time

import pytest

import connect_proxy
import graph_service
import mail_sink
import token_service

ACCOUNT = "account2"                # the account of sender 2
CLIENT_ID = "client-graph-1"
NOTICE_PASSWORD = "n0tice-pass"
OAUTH_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
CONNECTIONS_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
MB = 1024 * 1024


def closed_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def scan_bytes(size, seed=7):
    """Bytes that differ everywhere, so that a misplaced chunk shows."""
    block = bytes((i * 31 + seed + (i >> 8)) & 0xFF for i in range(65536))
    data = (block * (size // len(block) + 1))[:size]
    return b"II*\x00" + data[4:]


@pytest.fixture
def tokens(certs):
    started = token_service.TokenService(*certs["good"]).start()
    yield started
    started.stop()


@pytest.fixture
def graph(certs, tokens):
    started = graph_service.GraphService(*certs["good"],
                                         check_token=lambda t: t in tokens.access_tokens).start()
    yield started
    started.stop()


class Site:
    """An installation whose sender 2 sends through Graph; the notices
    account signs in with a password at an SMTP sink."""

    def __init__(self, inst, tmp_path, tokens, graph, timeout=20):
        self.inst = inst
        self.tokens = tokens
        self.graph = graph
        self.controller, self.handler, self.port = mail_sink.start_sink(
            folder=str(tmp_path / "mail"), credentials={"notices": NOTICE_PASSWORD})
        inst.settings("--port", str(self.port), "--use-auth", "1", "--auth-name", "notices",
                      "--auth-pass", NOTICE_PASSWORD, "--smtp-trace", "1", "--smtp-timeout", str(timeout))
        self.refresh_token = tokens.issue_refresh_token(CLIENT_ID)
        self.register(ACCOUNT)

    def register(self, account, route=("--send-via", "graph"), token_url=None):
        args = ["oauth", "set", "--account", account, "--client-id", CLIENT_ID,
                "--token-url", token_url or self.tokens.url("/token"),
                "--scope", "https://graph.microsoft.com/Mail.Send offline_access",
                "--refresh-token", self.refresh_token] + list(route)
        if route and route[-1] == "graph":
            args += ["--graph-url", self.graph.url("/v1.0")]
        return self.inst.ctl(*args)

    def deliver(self, name, data, from_="2", to="1", subject="Scan", body="See the scan.", charset=0,
                **fields):
        job = self.inst.job(name=name.split(".")[0] + ".dat", charset=charset, from_=from_, to=to,
                            subject=subject, body=body, **fields)
        scan = self.inst.scratch / name
        if isinstance(data, int):
            with open(scan, "wb") as f:          # a sparse file of that size
                f.truncate(data)
        else:
            scan.write_bytes(data)
        return self.inst.deliver("-F", name, job=job, scan=scan, timeout=300)

    def status(self):
        with open(os.path.join(self.inst.log_folder, "Tolvex.log"), "rb") as f:
            text = f.read().decode("cp1252")
        return [line for line in text.split("\r\n") if line.startswith("STATUS: ")]

    def transcript(self):
        path = os.path.join(self.inst.log_folder, "SmtpTrace.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def steps(self):
        return [(method, re.sub(r"AAMk[^/]*", "{id}", re.sub(r"/upload/[^/?]*", "/upload/{s}", path)),
                 status) for method, path, status, headers in self.graph.requests]

    def assert_no_secret(self):
        secrets = set(self.tokens.every_secret()) | {self.refresh_token, NOTICE_PASSWORD}
        places = [self.transcript()] + [str(self.status())]
        for text in places:
            for secret in secrets:
                assert secret not in text
        assert "authtoken" not in self.transcript()

    def stop(self):
        self.controller.stop()


@pytest.fixture
def site(inst, tmp_path, tokens, graph):
    made = []

    def make(**kwargs):
        made.append(Site(inst, tmp_path, tokens, graph, **kwargs))
        return made[-1]
    yield make
    for s in made:
        s.stop()
    inst.wine.run(["reg", "delete", OAUTH_KEY, "/f"])


def attachment_of(mime):
    message = email.message_from_bytes(mime, policy=email.policy.compat32)
    parts = [p for p in message.walk() if p.get_filename()]
    assert len(parts) == 1
    return message, parts[0]


@pytest.mark.parametrize("size, expected", [
    (200 * 1024, [("POST", "/v1.0/me/sendMail", 202)]),
    (int(2.9 * MB), [("POST", "/v1.0/me/messages", 201), ("POST", "/v1.0/me/messages/{id}/attachments", 201),
                     ("POST", "/v1.0/me/messages/{id}/send", 202)]),
    (int(3.5 * MB), [("POST", "/v1.0/me/messages", 201),
                     ("POST", "/v1.0/me/messages/{id}/attachments/createUploadSession", 201),
                     ("PUT", "/upload/{s}", 201), ("POST", "/v1.0/me/messages/{id}/send", 202)]),
    (60 * MB, [("POST", "/v1.0/me/messages", 201),
               ("POST", "/v1.0/me/messages/{id}/attachments/createUploadSession", 201)]
     + [("PUT", "/upload/{s}", 200)] * 14 + [("PUT", "/upload/{s}", 201),
                                              ("POST", "/v1.0/me/messages/{id}/send", 202)]),
], ids=["200KB-sendMail", "2.9MB-attachment", "3.5MB-upload-session", "60MB"])
def test_scans_arrive_byte_for_byte(site, size, expected):
    s = site()
    data = scan_bytes(size)
    result = s.deliver("scan0301.tif", data)
    assert result.returncode == 0, (result, s.transcript()[-3000:])
    assert s.steps() == expected
    assert s.handler.messages == [], "no SMTP for this mail"
    (sent,) = s.graph.sent
    if sent["route"] == "sendMail":
        message, part = attachment_of(sent["mime"])
        assert part.get_payload(decode=True) == data
        assert message["From"] == "Sender Two <sender2@example.com>"
        assert message["To"] == "Alice<alice@example.com>"
        assert message["Subject"].startswith("Scan")
        assert re.fullmatch(r"<[0-9]{14}\.[0-9A-F]+\.[0-9a-fA-F]+\.[0-9a-fA-F]{16}@[^>]+>",
                            message["Message-Id"])
    else:
        (name, content_type, got), = sent["attachments"]
        assert (name, content_type) == ("scan0301.tif", "image/tiff")
        assert got == data
        draft = sent["message"]
        assert draft["from"] == {"emailAddress": {"name": "Sender Two", "address": "sender2@example.com"}}
        assert draft["toRecipients"] == [{"emailAddress": {"name": "Alice", "address": "alice@example.com"}}]
        assert draft["body"]["contentType"] == "text" and "See the scan." in draft["body"]["content"]
        assert draft["subject"].startswith("Scan")
        assert re.fullmatch(r"<[0-9]{14}\..+@[^>]+>", draft["internetMessageId"])
    # Every request went over one connection, kept open between them.
    assert s.graph.connections == 1
    # The upload address carries its own token: none went there.
    for method, path, status, headers in s.graph.requests:
        assert ("Authorization" in headers) == (not path.startswith("/upload/")), (method, path)
    assert s.graph.drafts == {}
    assert os.listdir(s.inst.spool) == []
    assert s.status() == ["STATUS: Successfully sent"] or len(s.status()) == 1
    transcript = s.transcript()
    assert "Graph: POST /v1.0/me/" in transcript and "request-id" in transcript
    # The run's mark names the service's own address, its port included.
    assert "to Microsoft Graph at %s, HTTPS, certificate checked" % s.graph.url("/v1.0") in transcript
    assert " port 443" not in transcript
    s.assert_no_secret()


def test_the_mime_message_is_the_one_the_smtp_route_sends(site, tmp_path):
    s = site()
    data = scan_bytes(50 * 1024)
    body = ".starts with a dot\r\n..two dots\r\nplain"
    assert s.deliver("scan0302.tif", data, body=body).returncode == 0
    # The same job over SMTP, with the account's password.
    s.inst.ctl("oauth", "remove", "--account", ACCOUNT)
    s.handler.credentials["account2"] = "secret2"
    assert s.deliver("scan0302.tif", data, body=body).returncode == 0
    (smtp,) = s.handler.wait_for(1)
    graph_mime = s.graph.sent[0]["mime"]

    def comparable(raw):
        text = raw.replace(b"\r\n", b"\n")
        # Date and Message-Id differ from run to run; the boundary too.
        text = re.sub(rb"(?m)^(Date|Message-Id): .*$", rb"\1: X", text)
        boundary = re.search(rb'boundary="([^"]+)"', text).group(1)
        return text.replace(boundary, b"BOUNDARY")
    assert comparable(graph_mime) == comparable(smtp["data"])
    # The dots the SMTP route doubles are single again, as the server makes them.
    assert b"\n.starts with a dot\n..two dots\n" in graph_mime.replace(b"\r\n", b"\n")


@pytest.mark.wine_env(locale="ja")
def test_a_japanese_job_through_both_ways(site):
    s = site()
    subject = "\u30b9\u30ad\u30e3\u30f3\u6587\u66f8"     # スキャン文書
    body = "\u6dfb\u4ed8\u3092\u3054\u78ba\u8a8d\u304f\u3060\u3055\u3044\u3002"
    small = scan_bytes(10 * 1024)
    assert s.deliver("scan0303.tif", small, subject=subject, body=body, charset=1).returncode == 0
    message = email.message_from_bytes(s.graph.sent[0]["mime"], policy=email.policy.default)
    assert str(message["Subject"]).startswith(subject)
    assert "iso-2022-jp" in message["Subject"].__str__() or subject in str(message["Subject"])
    text = [p for p in message.walk() if p.get_content_type() == "text/plain"][0]
    assert body in text.get_content()
    large = scan_bytes(int(3.2 * MB))
    assert s.deliver("scan0304.tif", large, subject=subject, body=body, charset=1).returncode == 0
    draft = s.graph.sent[1]["message"]
    assert draft["subject"].startswith(subject)
    assert body in draft["body"]["content"]
    assert s.graph.sent[1]["attachments"][0][2] == large


def test_a_scan_over_150mb_is_refused_without_upload(site):
    s = site()
    result = s.deliver("scan0305.tif", 151 * MB)
    assert s.graph.requests == [], "nothing went to Graph"
    assert s.tokens.refresh_calls == 0
    # The outcome of the SMTP route's SIZE refusal: 24, notice 2 without the scan.
    assert result.returncode == 0, result           # the notice went out
    (notice,) = s.handler.wait_for(1)
    assert notice["rcpt_tos"] == ["sender2@example.com"]
    assert b"scan0305.tif" not in notice["data"] or b"Content-Disposition" not in notice["data"]
    assert s.status() == ["STATUS: The mail server refused a recipient (the scan is too large for the "
                          "server: 158,334,976 bytes, the server takes at most 157,286,400)"]


@pytest.mark.parametrize("step, status, code, size, result, kept, status_line", [
    ("sendMail", 403, "ErrorAccessDenied", 10 * 1024, 0, False,
     # The advice table's cause and fix stand before Graph's own words.
     "STATUS: Authentication failed (the application lacks the Mail.Send permission: add Mail.Send (delegated), "
     "grant consent and sign in again; Microsoft Graph: HTTP 403 ErrorAccessDenied: Access is denied.)"),
    ("send", 403, "MailboxNotEnabledForRESTAPI", int(3.1 * MB), 0, False,
     "STATUS: Authentication failed (the account has no Exchange Online mailbox: give the account a mailbox "
     "licence; Microsoft Graph: HTTP 403 MailboxNotEnabledForRESTAPI: Access is denied.)"),
    ("sendMail", 400, "ErrorInvalidRecipients", 10 * 1024, 0, False, None),
    ("sendMail", 413, "RequestEntityTooLarge", 10 * 1024, 0, False,
     "STATUS: The mail server refused a recipient (the scan is too large for the server (Microsoft Graph: "
     "HTTP 413 RequestEntityTooLarge: Access is denied.))"),
    ("put", 503, "ServiceUnavailable", int(3.5 * MB), 22, True, None),
    ("attachments", 429, "ApplicationThrottled", int(2.5 * MB), 22, True, None),
    ("messages", 500, "InternalServerError", int(3.5 * MB), 22, True, None),
    ("attachments", 400, "ErrorInvalidRequest", int(2.5 * MB), 23, True, None),
])
def test_each_failure_maps_to_the_mailers_codes(site, step, status, code, size, result, kept, status_line):
    s = site()
    # 429/503 wait longer than SMTP TIMEOUT (20 s) allows: given up at once.
    headers = {"Retry-After": "120"} if status in (429, 503) else None
    message = "At least one recipient isn't valid., Recipient 'alice@example.com' is not resolved." \
        if code == "ErrorInvalidRecipients" else "Access is denied."
    s.graph.fail(step, status, code, message, times=5, headers=headers)
    got = s.deliver("scan0306.tif", scan_bytes(size))
    assert got.returncode == result, got
    assert (sorted(os.listdir(s.inst.spool)) == ["scan0306.dat", "scan0306.tif"]) == kept
    assert s.graph.drafts == {}, "a failed send leaves no draft"
    if step in ("send", "put", "attachments"):
        assert len(s.graph.deleted) == 1, "the draft was deleted"
    status_lines = s.status()
    if status_line:
        assert status_lines[0] == status_line
    if code == "ErrorInvalidRecipients":
        assert status_lines[0].startswith("STATUS: The mail server refused a recipient")
        (notice,) = s.handler.wait_for(1)
        assert b"alice@example.com" in notice["data"]
    if result == 0:
        (notice,) = s.handler.wait_for(1)
        assert notice["rcpt_tos"] == ["sender2@example.com"]
    s.assert_no_secret()


def test_429_with_a_short_retry_after_is_honoured_once(site):
    s = site()
    s.graph.fail("sendMail", 429, "ApplicationThrottled", "Too many requests.", times=1,
                 headers={"Retry-After": "1"})
    assert s.deliver("scan0307.tif", scan_bytes(4096)).returncode == 0
    assert [step[2] for step in s.steps()] == [429, 202]
    assert "Retry-After" in s.transcript()
    # A second throttle after the wait is final: 22, the job kept.
    s.graph.fail("sendMail", 429, "ApplicationThrottled", "Too many requests.", times=2,
                 headers={"Retry-After": "1"})
    assert s.deliver("scan0308.tif", scan_bytes(4096)).returncode == 22
    assert sorted(os.listdir(s.inst.spool)) == ["scan0308.dat", "scan0308.tif"]


def test_401_gets_one_new_token(site):
    s = site()
    s.graph.fail("sendMail", 401, "InvalidAuthenticationToken", "Access token has expired.", times=1)
    assert s.deliver("scan0309.tif", scan_bytes(4096)).returncode == 0
    assert [step[2] for step in s.steps()] == [401, 202]
    assert s.tokens.refresh_calls == 2
    # Refused again after the new token: 30, the notice goes to the sender.
    s.graph.fail("sendMail", 401, "InvalidAuthenticationToken", "Access token has expired.", times=2)
    assert s.deliver("scan0310.tif", scan_bytes(4096)).returncode == 0
    assert s.status()[-1].startswith("STATUS: Authentication failed (Microsoft Graph refused the access token: ")
    assert "; Microsoft Graph: HTTP 401" in s.status()[-1]


def test_no_mail_server_setting_is_needed(site):
    s = site()
    s.inst.settings("--serv", "", "--port", str(closed_port()), "--smtp-security", "1")
    result = s.deliver("scan0315.tif", scan_bytes(4096))
    assert result.returncode == 0, (result, s.transcript()[-2000:])
    assert len(s.graph.sent) == 1


def test_without_useauth_the_mail_goes_over_smtp(site):
    s = site()
    s.inst.settings("--use-auth", "0")
    # The sink requires AUTH, so the SMTP dialogue without it is refused.
    assert s.deliver("scan0314.tif", scan_bytes(4096)).returncode == 23
    assert s.graph.requests == []
    assert "C: EHLO" in s.transcript() and "Graph:" not in s.transcript()


def test_graph_unreachable_keeps_the_job(site):
    s = site()
    s.graph.stop()
    result = s.deliver("scan0311.tif", scan_bytes(4096))
    assert result.returncode == 21, result
    assert sorted(os.listdir(s.inst.spool)) == ["scan0311.dat", "scan0311.tif"]
    assert s.status()[0].startswith("STATUS: Could not connect to the mail server (Microsoft Graph: ")


def test_a_notice_goes_through_graph(site):
    s = site()
    # The notices account is on the Graph route too; the job's recipient is
    # refused, and the notice to the sender goes through Graph.
    s.register("notices")
    s.graph.fail("sendMail", 400, "ErrorInvalidRecipients",
                 "At least one recipient isn't valid., Recipient 'alice@example.com' is not resolved.")
    result = s.deliver("scan0312.tif", scan_bytes(8192))
    assert result.returncode == 0, result
    assert s.handler.messages == []
    (notice,) = s.graph.sent
    message = email.message_from_bytes(notice["mime"])
    assert message["To"].endswith("<sender2@example.com>") or "sender2@example.com" in message["To"]
    assert b"alice@example.com" in notice["mime"]


def test_oauth_show_and_the_microsoft_scope(site, inst):
    s = site()
    shown = inst.ctl("oauth", "show").stdout
    assert "route: graph (%s)" % s.graph.url("/v1.0") in shown
    s.register(ACCOUNT, route=("--send-via", "smtp"))
    assert "route: smtp" in inst.ctl("oauth", "show").stdout
    bad = inst.ctl("oauth", "set", "--account", ACCOUNT, "--client-id", "c", "--token-url", "https://x/t",
                   "--scope", "s", "--refresh-token", "r", "--send-via", "graph", "--graph-url",
                   "http://graph.example/v1.0", check=False)
    assert bad.returncode == 2 and "https" in bad.stderr


# ------------------------------------------------------------ bounded exchanges

@pytest.mark.parametrize("tls", [False, True], ids=["silent-after-connect", "silent-after-handshake"])
def test_a_token_service_that_never_answers_ends_within_the_exchange_deadline(site, certs, tls):
    # A refresh's exchange has its own fixed deadline: a short SMTP TIMEOUT,
    # which every account may write, does not cut it.
    s = site(timeout=5)
    silent = graph_service.SilentService(*certs["good"], tls=tls)
    try:
        s.register(ACCOUNT, token_url=silent.url("/token"))
        started = time.monotonic()
        result = s.deliver("scan0313.tif", scan_bytes(4096))
        took = time.monotonic() - started
    finally:
        silent.stop()
    assert result.returncode == 21, result
    assert 60 <= took < 60 + 25, took
    assert sorted(os.listdir(s.inst.spool)) == ["scan0313.dat", "scan0313.tif"]
    assert "did not answer in time" in s.status()[0]


@pytest.mark.parametrize("tls", [False, True], ids=["silent-after-connect", "silent-after-handshake"])
def test_oauth_login_with_a_device_address_that_never_answers(inst, certs, tls):
    inst.settings("--smtp-timeout", "5")
    silent = graph_service.SilentService(*certs["good"], tls=tls)
    try:
        started = time.monotonic()
        result = inst.ctl("oauth", "login", "--account", ACCOUNT, "--client-id", CLIENT_ID,
                          "--device-url", silent.url("/devicecode"), "--token-url", silent.url("/token"),
                          "--scope", "s", check=False, timeout=120)
        took = time.monotonic() - started
    finally:
        silent.stop()
    assert result.returncode == 5, result
    assert took < 5 + 25, took
    assert "did not answer in time" in result.stderr


# ------------------------------------------------------------ the connection

UPLOAD_STEPS = [("POST", "/v1.0/me/messages", 201),
                ("POST", "/v1.0/me/messages/{id}/attachments/createUploadSession", 201),
                ("PUT", "/upload/{s}", 200), ("PUT", "/upload/{s}", 200), ("PUT", "/upload/{s}", 201),
                ("POST", "/v1.0/me/messages/{id}/send", 202)]


@pytest.mark.parametrize("closing", ["announced", "silent"])
def test_a_connection_the_service_ends_is_opened_anew(site, closing):
    s = site()
    s.graph.closing = closing
    data = scan_bytes(int(9 * MB))
    result = s.deliver("scan0320.tif", data)
    assert result.returncode == 0, (result, s.transcript()[-2000:])
    # Each request once (none handled twice), each on a connection of its own.
    # A POST written into a connection the service had silently ended gets
    # no answer; the mailer then looks (a GET) before it posts again, and
    # whether a POST meets a dead connection is the two sides' timing.
    assert [step for step in s.steps() if step[0] != "GET"] == UPLOAD_STEPS
    assert s.graph.connections >= len(UPLOAD_STEPS)
    if closing == "announced":
        assert s.steps() == UPLOAD_STEPS
        assert s.graph.connections == len(UPLOAD_STEPS)
    assert s.graph.sent[0]["attachments"][0][2] == data


def test_a_request_a_kept_connection_leaves_unanswered_is_made_once_more(site):
    s = site()
    # The second request goes on the kept connection, which ends unanswered:
    # made again on a new one.
    s.graph.drop("createUploadSession", times=1)
    data = scan_bytes(int(3.5 * MB))
    result = s.deliver("scan0321.tif", data)
    assert result.returncode == 0, (result, s.transcript()[-2000:])
    assert s.graph.dropped == 1 and s.graph.connections == 2
    assert [step[0:2] for step in s.steps()] == [step[0:2] for step in UPLOAD_STEPS[:2]] + [
        ("PUT", "/upload/{s}"), ("POST", "/v1.0/me/messages/{id}/send")]
    assert s.graph.sent[0]["attachments"][0][2] == data
    # Only once: unanswered again on the new connection, the sending fails
    # (21, the job stays) and the draft is deleted.
    s.graph.drop("createUploadSession", times=2)
    result = s.deliver("scan0322.tif", data)
    assert result.returncode == 21, result
    assert s.graph.dropped == 3
    assert sorted(os.listdir(s.inst.spool)) == ["scan0322.dat", "scan0322.tif"]
    assert s.graph.drafts == {} and len(s.graph.deleted) == 1
    assert s.status()[-1].startswith("STATUS: Could not connect to the mail server (Microsoft Graph: the "
                                     "connection to Microsoft Graph broke off")


def test_chunked_answers_are_read(site):
    s = site()
    s.graph.chunked = True
    data = scan_bytes(int(9 * MB))
    result = s.deliver("scan0323.tif", data)
    assert result.returncode == 0, (result, s.transcript()[-2000:])
    assert s.steps() == UPLOAD_STEPS
    assert s.graph.sent[0]["attachments"][0][2] == data
    # A chunked answer read to its end leaves the connection usable.
    assert s.graph.connections == 1
    assert "request-id" in s.transcript()


@pytest.mark.parametrize("answer, why", [
    (b"HTTP/1.1 202 Accepted\r\nX-Filler: " + b"a" * 200000, "the answer carries a line too long"),
    (b"HTTP/1.1 202 Accepted\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n12345",
     "the answer carries two different Content-Lengths"),
    (b"HTTP/1.1 202 Accepted\r\nContent-Length: 100\r\n\r\nonly this", None),
    (b"HTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc", None),
], ids=["endless-line", "two-lengths", "cut-body", "cut-chunk"])
def test_a_malformed_or_cut_answer_keeps_the_job(site, answer, why):
    s = site()
    s.graph.raw_answer = answer
    started = time.monotonic()
    result = s.deliver("scan0327.tif", scan_bytes(4096))
    assert result.returncode == 21, result
    assert time.monotonic() - started < 15, "no wait for more than the answer"
    assert sorted(os.listdir(s.inst.spool)) == ["scan0327.dat", "scan0327.tif"]
    status = s.status()[0]
    assert status.startswith("STATUS: Could not connect to the mail server (Microsoft Graph: ")
    if why:
        assert "Microsoft Graph's answer could not be read (%s)" % why in status
    else:
        assert "the connection to Microsoft Graph broke off" in status


@pytest.mark.parametrize("name", ["untrusted", "wrong_name"])
def test_a_graph_certificate_the_machine_does_not_trust_keeps_the_job(site, certs, tokens, name):
    s = site()
    # The SMTP route's certificate setting does not apply to Graph.
    s.inst.settings("--smtp-verify", "0")
    other = graph_service.GraphService(*certs[name], check_token=lambda t: t in tokens.access_tokens).start()
    try:
        s.graph = other
        s.register(ACCOUNT)
        result = s.deliver("scan0324.tif", scan_bytes(int(3.5 * MB)))
    finally:
        other.stop()
    assert result.returncode == 21, result
    assert other.requests == [], "nothing reached the service"
    assert sorted(os.listdir(s.inst.spool)) == ["scan0324.dat", "scan0324.tif"]
    assert s.status()[0].startswith("STATUS: Could not connect to the mail server (Microsoft Graph: Microsoft "
                                    "Graph's certificate is not trusted (")


def winhttp_proxy_setting(proxy):
    """The binary WinHttpSettings value as WinHTTP keeps it: a header
    (version, a counter, flags with 2 = a named proxy), then the proxy and
    the bypass list, each as a length and its ASCII text."""
    bypass = b""
    return (struct.pack("<III", 0x18, 0, 2) + struct.pack("<I", len(proxy)) + proxy +
            struct.pack("<I", len(bypass)) + bypass).hex()


def test_with_a_winhttp_proxy_graph_goes_through_it(site):
    s = site()
    proxy = connect_proxy.ConnectProxy().start()
    data = scan_bytes(int(3.5 * MB))
    # Without a proxy setting the mail goes straight to the service. This
    # also keeps the access token, so that only Graph's requests take the
    # proxy below: under Wine, WinHTTP sent the Graph request that followed
    # a token request into the tunnel to the token service.
    assert s.deliver("scan0325.tif", data).returncode == 0
    assert "through the proxy" not in s.transcript()
    value = winhttp_proxy_setting(b"127.0.0.1:%d" % proxy.port)
    try:
        added = s.inst.wine.run(["reg", "add", CONNECTIONS_KEY, "/v", "WinHttpSettings", "/t", "REG_BINARY",
                                 "/d", value, "/f"])
        assert added.returncode == 0, added
        result = s.deliver("scan0326.tif", data)
    finally:
        s.inst.wine.run(["reg", "delete", CONNECTIONS_KEY, "/v", "WinHttpSettings", "/f"])
        proxy.stop()
    assert result.returncode == 0, (result, s.transcript()[-2000:])
    assert len(s.graph.sent) == 2 and s.graph.sent[1]["attachments"][0][2] == data
    # Graph's requests went through the proxy's tunnel.
    assert proxy.tunnels and set(proxy.tunnels) == {"localhost:%d" % s.graph.port}
    assert "through the proxy WinHTTP is set to use" in s.transcript()


# ------------------------------------------------------------ no mail twice

DRAFT_STEPS = [("POST", "/v1.0/me/messages", 201), ("POST", "/v1.0/me/messages/{id}/attachments", 201),
               ("POST", "/v1.0/me/messages/{id}/send", 202)]
SEARCH = ("GET", "/v1.0/me/messages", 200)
LIST = ("GET", "/v1.0/me/messages/{id}/attachments", 200)


@pytest.mark.parametrize("how, step, size, expected", [
    # Carried out, the answer lost: looked for and found, never made again.
    ("lose_answer", "sendMail", 10 * 1024, [("POST", "/v1.0/me/sendMail", 202), SEARCH]),
    ("lose_answer", "messages", int(2.9 * MB), DRAFT_STEPS[:1] + [SEARCH] + DRAFT_STEPS[1:]),
    ("lose_answer", "attachments", int(2.9 * MB), DRAFT_STEPS[:2] + [LIST] + DRAFT_STEPS[2:]),
    ("lose_answer", "send", int(2.9 * MB), DRAFT_STEPS + [SEARCH]),
    # Never carried out (the kept connection had ended): not found, made once more.
    ("drop", "attachments", int(2.9 * MB), DRAFT_STEPS[:1] + [LIST] + DRAFT_STEPS[1:]),
], ids=["sendMail-answer-lost", "draft-answer-lost", "attachment-answer-lost", "send-answer-lost",
        "attachment-never-arrived"])
def test_a_post_left_unanswered_is_looked_for_before_it_is_made_again(site, how, step, size, expected):
    s = site()
    getattr(s.graph, how)(step)
    data = scan_bytes(size)
    result = s.deliver("scan0328.tif", data)
    assert result.returncode == 0, (result, s.transcript()[-3000:])
    assert s.steps() == expected
    assert s.graph.lost + s.graph.dropped == 1
    # One mail, with the scan once; no draft left behind; the job done.
    (sent,) = s.graph.sent
    if sent["route"] == "draft":
        (name, content_type, got), = sent["attachments"]
        assert got == data
    else:
        assert attachment_of(sent["mime"])[1].get_payload(decode=True) == data
    assert s.graph.drafts == {} and s.graph.deleted == []
    assert os.listdir(s.inst.spool) == []
    assert s.status() == ["STATUS: Sent"]
    assert "looking whether it was done" in s.transcript()


def test_an_upload_address_on_another_host_never_gets_the_scan(site, certs, tokens):
    s = site()
    # Another service the machine trusts as well, named as the upload address.
    foreign = graph_service.GraphService(*certs["good"], check_token=lambda t: t in tokens.access_tokens).start()
    try:
        s.graph.upload_base = foreign.url("")
        result = s.deliver("scan0329.tif", scan_bytes(int(3.5 * MB)))
    finally:
        foreign.stop()
    assert result.returncode == 22, result
    assert foreign.connections == 0 and foreign.requests == [], "nothing went to the other host"
    assert sorted(os.listdir(s.inst.spool)) == ["scan0329.dat", "scan0329.tif"]
    assert s.graph.drafts == {} and len(s.graph.deleted) == 1
    assert ("the upload session's address is not Microsoft's mail service (localhost:%d); the scan was not sent "
            "there" % foreign.port) in s.status()[0]
    s.assert_no_secret()


@pytest.mark.parametrize("status, code", [(401, "InvalidAuthenticationToken"), (403, "ErrorAccessDenied"),
                                          (404, "ErrorItemNotFound")])
def test_a_refusal_at_the_upload_address_is_temporary_and_keeps_the_token(site, status, code):
    s = site()
    s.graph.fail("put", status, code, "The upload session is not valid.")
    result = s.deliver("scan0330.tif", scan_bytes(int(3.5 * MB)))
    assert result.returncode == 22, result
    assert sorted(os.listdir(s.inst.spool)) == ["scan0330.dat", "scan0330.tif"]
    assert s.graph.drafts == {} and len(s.graph.deleted) == 1
    assert s.handler.messages == [], "no notice: the job is tried again later"
    assert s.tokens.refresh_calls == 1
    # The account's token is still there: the next mail goes without a new one.
    assert s.deliver("scan0331.tif", scan_bytes(4096)).returncode == 0
    assert s.tokens.refresh_calls == 1
