"""tolvexctl check, end to end: the route a job takes, walked step by step
against real servers under Wine: a sink that takes everything, a port where
nothing listens, a certificate from an authority nobody trusts, a server that
refuses the sign-in with Microsoft's "SMTP AUTH disabled" answer, and a token
service whose grant was revoked."""
import socket
import threading

import pytest

import mail_sink
import token_service

ACCOUNTS = {"account2": "secret2", "notices": "n0tice-pass"}
CLIENT_ID = "client-check"
CLIENT_SECRET = "cl1ent-s3cret-check"
OAUTH_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
STEPS = ["settings", "name resolution", "connect", "TLS", "EHLO", "authentication"]


def check(inst, *args):
    result = inst.ctl("check", *args, check=False, timeout=120)
    lines = result.stdout.splitlines()
    steps = {}
    for line in lines:
        word, _, rest = line.partition(" ")
        name = rest.strip().split(":", 1)[0]
        if word in ("OK", "FAIL", "SKIP"):
            steps[name] = (word, line)
    return result, steps


def assert_no_secret(result, secrets):
    for secret in secrets:
        assert secret not in result.stdout + result.stderr


@pytest.fixture
def sink(inst, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"), credentials=ACCOUNTS,
                                                     extensions=None)
    inst.settings("--port", str(port), "--use-auth", "1", "--auth-name", "notices",
                  "--auth-pass", ACCOUNTS["notices"], "--smtp-timeout", "10")
    yield handler
    controller.stop()


def test_a_sound_route_passes_every_step_and_sends_nothing(inst, sink):
    result, steps = check(inst)
    assert result.returncode == 0, result
    assert [steps[s][0] for s in STEPS] == ["OK"] * 6, result.stdout
    assert "127.0.0.1" in steps["name resolution"][1]
    # The first sender entry with an account signs in; EHLO shows what was offered.
    assert "as account2 (password)" in steps["settings"][1]
    assert "signed in as account2 with" in steps["authentication"][1]
    assert "AUTH " in steps["EHLO"][1] and "PIPELINING" in steps["EHLO"][1]
    assert "test mail" not in steps
    assert sink.messages == []
    assert_no_secret(result, ACCOUNTS.values())

    # --account picks another one; --send-test mails ADMIN ADDR.
    result, steps = check(inst, "--account", "notices", "--send-test")
    assert result.returncode == 0, result
    assert "signed in as notices" in steps["authentication"][1]
    assert steps["test mail"][0] == "OK"
    (mail,) = sink.wait_for(1)
    assert mail["rcpt_tos"] == ["admin@example.com"] and mail["auth_user"] == "notices"
    assert b"Subject: Tarnwick mail route test" in mail["data"]
    assert_no_secret(result, ACCOUNTS.values())


def test_a_wrong_password_fails_the_sign_in_with_the_servers_words(inst, sink):
    inst.books(destinations=["1;Alice;alice@example.com"],
               senders=["2;Sender Two;sender2@example.com;account2;wrong-one"])
    result, steps = check(inst)
    assert result.returncode == 6, result
    word, line = steps["authentication"]
    assert word == "FAIL" and "535 5.7.8" in line and "What to do:" in line
    assert "wrong-one" not in result.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_port_where_nothing_listens_fails_the_connect_step(inst):
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "5")
    result, steps = check(inst)
    assert result.returncode == 4, result
    assert steps["settings"][0] == "OK" and steps["name resolution"][0] == "OK"
    word, line = steps["connect"]
    assert word == "FAIL" and ("port %d" % port) in line and "firewall" in line
    assert [steps[s][0] for s in ("TLS", "EHLO", "authentication")] == ["SKIP"] * 3


@pytest.mark.parametrize("settings, fragment, code", [
    pytest.param(["--serv", ""], "SERV is empty", 3, id="no-server"),
    pytest.param(["--port", "465", "--smtp-security", "0"], "port 465", 3, id="465-in-clear"),
    pytest.param(["--use-auth", "1", "--auth-name", "", "--auth-pass", ""], None, 0, id="auth-with-sender-account"),
])
def test_settings_that_make_no_route_are_named(inst, settings, fragment, code):
    inst.settings("--smtp-timeout", "3", *settings)
    result, steps = check(inst)
    if code == 0:
        # The sender entry's account2 with its password is enough; the
        # server is not there, so the run stops at the connection.
        assert steps["settings"][0] == "OK", result.stdout
        return
    assert result.returncode == code, result
    word, line = steps["settings"]
    assert word == "FAIL" and fragment in line and "What to do:" in line


def test_an_untrusted_certificate_fails_the_tls_step_saying_why(inst, certs, tmp_path):
    tls = mail_sink.server_tls_context(*certs["untrusted"])
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"), starttls=tls)
    inst.settings("--serv", "localhost", "--port", str(port), "--smtp-security", "1", "--smtp-timeout", "10")
    try:
        result, steps = check(inst)
    finally:
        controller.stop()
    assert result.returncode == 5, result
    word, line = steps["TLS"]
    assert word == "FAIL" and "not trusted" in line, line
    # Who answered, and what to do.
    assert "CN=localhost" in line and "issued by" in line and "valid until" in line
    assert "tolvexctl trust-ca" in line
    assert steps["EHLO"][0] == "SKIP"

    # The same server with a trusted certificate passes, naming it.
    tls = mail_sink.server_tls_context(*certs["good"])
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail2"), starttls=tls)
    inst.settings("--port", str(port))
    try:
        result, steps = check(inst)
    finally:
        controller.stop()
    assert steps["TLS"][0] == "OK", result.stdout
    assert "TLS 1." in steps["TLS"][1] and "CN=localhost" in steps["TLS"][1]


class DisabledAuthServer:
    """Answers every AUTH as Microsoft 365 does for a mailbox without SMTP AUTH."""

    REPLY = (b"535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the "
             b"Tenant. Visit https://aka.ms/smtp_auth_disabled for more information.\r\n")

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(2)
        self.port = self.listener.getsockname()[1]
        self.commands = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(20)
            connection.sendall(b"220 mock ESMTP\r\n")
            buffer = b""
            while True:
                try:
                    chunk = connection.recv(4096)
                except OSError:
                    return
                if not chunk:
                    return
                buffer += chunk
                while b"\r\n" in buffer:
                    line, buffer = buffer.split(b"\r\n", 1)
                    self.commands.append(line.split(b" ")[0].upper())
                    verb = self.commands[-1]
                    if verb == b"EHLO":
                        connection.sendall(b"250-mock\r\n250-AUTH LOGIN PLAIN\r\n250 SIZE 36700160\r\n")
                    elif verb == b"AUTH":
                        connection.sendall(self.REPLY)
                    elif verb == b"QUIT":
                        connection.sendall(b"221 bye\r\n")
                        return
                    else:
                        connection.sendall(b"250 ok\r\n")

    def close(self):
        self.listener.close()


def test_smtp_auth_disabled_names_set_casmailbox(inst):
    server = DisabledAuthServer()
    inst.settings("--port", str(server.port), "--use-auth", "1", "--smtp-timeout", "10")
    try:
        result, steps = check(inst)
    finally:
        server.close()
    assert result.returncode == 6, result
    assert steps["EHLO"][0] == "OK" and "SIZE 36700160" in steps["EHLO"][1]
    word, line = steps["authentication"]
    assert word == "FAIL" and "535 5.7.139" in line
    assert "Set-CASMailbox" in line and "-SmtpClientAuthenticationDisabled $false" in line
    assert b"MAIL" not in server.commands


def test_a_revoked_grant_fails_the_sign_in_and_says_to_sign_in_again(inst, certs, tmp_path):
    service = token_service.TokenService(*certs["good"]).start()
    controller, handler, port = mail_sink.start_sink(
        folder=str(tmp_path / "mail"), credentials={"notices": ACCOUNTS["notices"]},
        mechanisms=["XOAUTH2", "PLAIN"], check_token=lambda account, token: token in service.access_tokens)
    try:
        inst.settings("--port", str(port), "--use-auth", "1", "--smtp-timeout", "10")
        refresh_token = service.issue_refresh_token(CLIENT_ID)
        inst.ctl("oauth", "set", "--account", "account2", "--client-id", CLIENT_ID, "--client-secret",
                 CLIENT_SECRET, "--token-url", service.url("/token"), "--scope", "SMTP.Send offline_access",
                 "--refresh-token", refresh_token)
        result, steps = check(inst, "--account", "account2")
        assert result.returncode == 0, result
        assert "(OAuth registration)" in steps["settings"][1]
        assert "with its OAuth token" in steps["authentication"][1]

        service.revoke_all()
        inst.ctl("oauth", "set", "--account", "account2", "--client-id", CLIENT_ID, "--client-secret",
                 CLIENT_SECRET, "--token-url", service.url("/token"), "--scope", "SMTP.Send offline_access",
                 "--refresh-token", refresh_token)
        result, steps = check(inst, "--account", "account2")
        assert result.returncode == 6, result
        word, line = steps["authentication"]
        assert word == "FAIL" and "invalid_grant" in line
        assert "sign in again with tolvexctl oauth login" in line
        assert_no_secret(result, list(service.every_secret()) + [CLIENT_SECRET, refresh_token])
    finally:
        controller.stop()
        service.stop()
        inst.wine.run(["reg", "delete", OAUTH_KEY, "/f"])


def test_the_graph_route_checks_the_token_and_get_me(inst, certs):
    import graph_service
    tokens = token_service.TokenService(*certs["good"]).start()
    graph = graph_service.GraphService(*certs["good"], check_token=lambda t: t in tokens.access_tokens).start()
    try:
        # No SERV is needed when the account sends through Graph.
        inst.settings("--serv", "", "--use-auth", "1", "--smtp-timeout", "10")
        refresh_token = tokens.issue_refresh_token(CLIENT_ID)
        inst.ctl("oauth", "set", "--account", "account2", "--client-id", CLIENT_ID, "--token-url", tokens.url("/token"),
                 "--scope", "https://graph.microsoft.com/Mail.Send offline_access", "--refresh-token", refresh_token,
                 "--send-via", "graph", "--graph-url", graph.url("/v1.0"))
        result, steps = check(inst, "--account", "account2", "--send-test")
        assert result.returncode == 0, result
        assert "sends through Microsoft Graph at " + graph.url("/v1.0") in steps["settings"][1]
        assert steps["token"][0] == "OK" and steps["Graph"][0] == "OK" and steps["test mail"][0] == "OK"
        assert "connect" not in steps, "the Graph route does not go to SERV"
        (sent,) = graph.sent
        assert b"Subject: Tarnwick mail route test" in sent["mime"] and b"admin@example.com" in sent["mime"]

        graph.fail("me", 403, "MailboxNotEnabledForRESTAPI", "The mailbox is either inactive or on-premise.")
        result, steps = check(inst, "--account", "account2", "--send-test")
        assert result.returncode == 6, result
        word, line = steps["Graph"]
        assert word == "FAIL" and "HTTP 403 MailboxNotEnabledForRESTAPI" in line and "mailbox licence" in line
        assert steps["test mail"][0] == "SKIP" and len(graph.sent) == 1
        assert_no_secret(result, list(tokens.every_secret()) + [refresh_token])
    finally:
        graph.stop()
        tokens.stop()
        inst.wine.run(["reg", "delete", OAUTH_KEY, "/f"])
