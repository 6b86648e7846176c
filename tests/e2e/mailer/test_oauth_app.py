"""App-only sign-in, end to end: the real mailer.exe under Wine gets its
access token with an RS256 assertion that the local token service verifies
(tests/support/app_token_service.py: signature against the certificate's or
the service account's public key, every claim, each jti once), then signs
in to the SMTP sink with XOAUTH2 as the mailbox, or sends through the Graph
stand-in on /users/{mailbox}. No keeper runs here: the run (an
administrator under Wine) may read the key and gets the token itself."""
import os
import re
import time

import pytest

import app_token_service
import graph_service
import mail_sink

SCAN = b"II*\x00" + bytes(range(256)) * 16
ACCOUNT = "account2"                # the account of sender 2: the mailbox
CLIENT_ID = "app-client-5c1d"
PASSWORD = "pfx-pa55word-9Kx"
NOTICE_PASSWORD = "n0tice-pass"
SERVICE_ACCOUNT = "scanner@tarnwick-test.iam.gserviceaccount.com"
OAUTH_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"


@pytest.fixture
def service(certs):
    started = app_token_service.AppTokenService(*certs["good"]).start()
    yield started
    started.stop()


@pytest.fixture
def graph(certs, service):
    started = graph_service.GraphService(*certs["good"], check_token=lambda t: t in service.access_tokens).start()
    yield started
    started.stop()


class Site:
    def __init__(self, inst, tmp_path, service):
        self.inst = inst
        self.tmp_path = tmp_path
        self.service = service
        self.outputs = []
        self.controller, self.handler, self.port = mail_sink.start_sink(
            folder=str(tmp_path / "mail"), credentials={"notices": NOTICE_PASSWORD},
            mechanisms=["XOAUTH2", "PLAIN"], check_token=self.check_token)
        inst.settings("--port", str(self.port), "--use-auth", "1", "--auth-name", "notices",
                      "--auth-pass", NOTICE_PASSWORD, "--smtp-trace", "1", "--smtp-timeout", "20")

    def check_token(self, account, token):
        # The token must be the one issued for this mailbox's app.
        return account == ACCOUNT and token in self.service.access_tokens

    def register_certificate(self, *extra, known=True):
        cert, key, pfx = app_token_service.make_app_certificate(self.tmp_path, "app", password=PASSWORD)
        if known:
            self.service.register_certificate(CLIENT_ID, cert)
        secret = self.tmp_path / "password.txt"
        secret.write_text(PASSWORD)
        result = self.inst.ctl("oauth", "app", "--account", ACCOUNT, "--provider", "microsoft", "--tenant",
                               "contoso.example", "--client-id", CLIENT_ID, "--certificate",
                               self.inst.wine.windows_path(pfx), "--certificate-password-file",
                               self.inst.wine.windows_path(secret), "--token-url", self.service.url("/token"),
                               *extra)
        self.outputs.append(result.stdout + result.stderr)

    def register_service_account(self):
        path, key = app_token_service.make_service_account_key(self.tmp_path, SERVICE_ACCOUNT, "k-2b7e",
                                                               self.service.url("/token"))
        self.service.register_service_account(SERVICE_ACCOUNT, "k-2b7e", key)
        result = self.inst.ctl("oauth", "app", "--account", ACCOUNT, "--provider", "google", "--key-file",
                               self.inst.wine.windows_path(path))
        self.outputs.append(result.stdout + result.stderr)

    def deliver(self, name):
        job = self.inst.job(name=name.split(".")[0] + ".dat", from_="2", to="1", subject="S", body="B")
        result = self.inst.deliver("-F", name, job=job, scan=self.inst.scan_file(name, SCAN))
        self.outputs.append(result.stdout + result.stderr)
        return result

    def drop_token(self):
        self.inst.wine.run(["reg", "delete", OAUTH_KEY + "\\" + ACCOUNT, "/v", "AccessToken", "/f"])

    def log(self):
        with open(os.path.join(self.inst.log_folder, "Tolvex.log"), "rb") as f:
            return f.read().decode("cp1252")

    def status(self):
        return [line for line in self.log().split("\r\n") if line.startswith("STATUS: ")]

    def assert_no_secret(self):
        places = "\n".join(self.outputs)
        for name in os.listdir(self.inst.log_folder):
            with open(os.path.join(self.inst.log_folder, name), "rb") as f:
                places += f.read().decode("latin-1")
        for token in list(self.service.access_tokens) + [PASSWORD]:
            assert token not in places
        for path, form in self.service.requests:
            assertion = form.get("client_assertion") or form.get("assertion")
            if assertion:
                assert assertion.split(".")[2] not in places, "a signature in the log or transcript"

    def stop(self):
        self.controller.stop()


@pytest.fixture
def site(inst, tmp_path, service):
    made = Site(inst, tmp_path, service)
    yield made
    made.stop()
    inst.wine.run(["reg", "delete", OAUTH_KEY, "/f"])


def test_a_certificate_app_signs_in_with_xoauth2_as_the_mailbox(site, service):
    site.register_certificate()
    result = site.deliver("scan0101.tif")
    assert result.returncode == 0, result
    (mail,) = site.handler.wait_for(1)
    assert mail["auth_user"] == ACCOUNT
    assert [seen[0] for seen in site.handler.oauth_seen] == ["XOAUTH2"]
    (grant,) = service.grants
    kind, header, claims, scope = grant
    assert kind == "microsoft" and scope == "https://outlook.office365.com/.default"
    assert claims["iss"] == claims["sub"] == CLIENT_ID and claims["aud"] == service.url("/token")
    assert claims["exp"] - claims["iat"] <= 600 and "x5t" in header and "x5t#S256" in header
    form = service.requests[0][1]
    assert "client_secret" not in form and "refresh_token" not in form

    # The published token serves the next run; once it is gone a new
    # assertion with a new jti is made (the service takes each jti once).
    site.deliver("scan0102.tif")
    assert len(service.grants) == 1
    site.drop_token()
    result = site.deliver("scan0103.tif")
    assert result.returncode == 0, result
    assert len(service.grants) == 2 and service.refusals == []
    assert service.grants[0][2]["jti"] != service.grants[1][2]["jti"]
    site.handler.wait_for(3)
    site.assert_no_secret()


def test_a_google_service_account_signs_in_for_the_mailbox(site, service):
    site.register_service_account()
    result = site.deliver("scan0111.tif")
    assert result.returncode == 0, result
    (mail,) = site.handler.wait_for(1)
    assert mail["auth_user"] == ACCOUNT
    (grant,) = service.grants
    kind, header, claims, scope = grant
    assert kind == "google" and header["kid"] == "k-2b7e"
    assert claims["iss"] == SERVICE_ACCOUNT and claims["sub"] == ACCOUNT
    assert scope == "https://mail.google.com/" and claims["exp"] - claims["iat"] <= 3600
    assert service.requests[0][1]["grant_type"] == "urn:ietf:params:oauth:grant-type:jwt-bearer"
    site.assert_no_secret()


def test_graph_sends_on_the_mailbox_not_on_me(site, service, graph):
    site.register_certificate("--send-via", "graph", "--graph-url", graph.url("/v1.0"))
    result = site.deliver("scan0121.tif")
    assert result.returncode == 0, result
    assert graph.mailboxes and set(graph.mailboxes) == {ACCOUNT}
    assert all("/users/" + ACCOUNT + "/" in path for method, path, status, headers in graph.requests), \
        graph.requests
    assert service.grants[0][3] == "https://graph.microsoft.com/.default"
    assert site.handler.messages == [] or all(m["auth_user"] != ACCOUNT for m in site.handler.messages)


def test_graph_refusing_the_mailbox_names_rbac_for_applications(site, service, graph):
    site.register_certificate("--send-via", "graph", "--graph-url", graph.url("/v1.0"))
    graph.fail("sendMail", 403, "ErrorAccessDenied", "Access is denied. Check credentials and try again.", times=5)
    site.deliver("scan0125.tif")
    status = site.status()[0]
    assert "Graph refuses the mailbox: RBAC for Applications: New-ManagementRoleAssignment" in status, status
    assert "Mail.Send (delegated)" not in status, "not the advice for a person's sign-in"


def test_a_certificate_the_app_does_not_know_keeps_the_job_and_names_the_fix(site, service):
    site.register_certificate(known=False)
    service.clients[CLIENT_ID] = {}     # the app is there, the certificate is not
    result = site.deliver("scan0131.tif")
    # The administrator mends this, not the sender: no notice, the job waits.
    assert result.returncode == 21, result
    assert sorted(os.listdir(site.inst.spool)) == ["scan0131.dat", "scan0131.tif"], "the job is kept"
    assert site.handler.messages == []
    (status,) = site.status()
    assert status.startswith("STATUS: Could not connect to the mail server (this certificate is not on the app "
                             "registration; OAuth app: the token service refused the sign-in; upload the "
                             "certificate's .cer under Certificates & secrets of the app registration "
                             "(invalid_client: AADSTS700027"), status
    assert service.refusals[0][0] == "invalid_client"
    site.assert_no_secret()


@pytest.mark.parametrize("route", ["smtp", "graph"])
def test_check_walks_an_app_registration(site, service, graph, route):
    extra = ("--send-via", "graph", "--graph-url", graph.url("/v1.0")) if route == "graph" else ()
    site.register_certificate(*extra)
    result = site.inst.ctl("check", "--account", ACCOUNT, "--send-test", check=False, timeout=120)
    site.outputs.append(result.stdout + result.stderr)
    lines = result.stdout.splitlines()
    if route == "graph":
        for pattern in [r"OK\s+token: an access token for " + re.escape(ACCOUNT),
                        r"SKIP\s+Graph: not tried \(an app's token may only send",
                        r"OK\s+test mail: sent to admin@example.com through Microsoft Graph"]:
            assert any(re.match(pattern, line) for line in lines), (pattern, lines)
        assert set(graph.mailboxes) == {ACCOUNT}
    else:
        assert any("signed in as %s with its OAuth token" % ACCOUNT in line for line in lines), lines
        assert [seen[0] for seen in site.handler.oauth_seen] == ["XOAUTH2"]
    assert len(service.grants) == 1
    site.assert_no_secret()


def test_a_certificate_in_the_machine_store_signs_where_it_is(site, service, tmp_path):
    cert, key, pfx = app_token_service.make_app_certificate(tmp_path, "store", password=PASSWORD)
    service.register_certificate(CLIENT_ID, cert)
    wine = site.inst.wine
    helper = wine.build_dir / "tests" / "support" / "machine_certificate" / "machine_certificate.exe"
    added = wine.run([helper, "add", wine.windows_path(pfx), PASSWORD])
    assert added.returncode == 0, added
    thumbprint = added.stdout.strip()
    try:
        # As people copy it: lower case with blanks.
        spaced = " ".join(thumbprint[i:i + 2].lower() for i in range(0, 40, 2))
        result = site.inst.ctl("oauth", "app", "--account", ACCOUNT, "--provider", "microsoft", "--tenant",
                               "contoso.example", "--client-id", CLIENT_ID, "--thumbprint", spaced,
                               "--token-url", service.url("/token"))
        assert thumbprint in result.stdout
        values = wine.run(["reg", "query", OAUTH_KEY + "\\" + ACCOUNT, "/s"]).stdout
        assert "AppThumbprint" in values and thumbprint in values
        assert "AppPrivateKey" not in values and "AppCertificate" not in values, "the key stays in the store"
        shown = site.inst.ctl("oauth", "show").stdout
        assert "thumbprint: " + thumbprint in shown and "private key: in LocalMachine\\My" in shown
        result = site.deliver("scan0141.tif")
        assert result.returncode == 0, result
        (grant,) = service.grants
        assert grant[0] == "microsoft"
    finally:
        removed = wine.run([helper, "remove", thumbprint])
    assert removed.returncode == 0, removed

    # Taken out of the store (a renewal that replaced it, a policy that
    # withdrew it): the job is kept and the log asks for the thumbprint.
    site.drop_token()
    result = site.deliver("scan0142.tif")
    assert result.returncode == 21, result
    assert sorted(os.listdir(site.inst.spool)) == ["scan0142.dat", "scan0142.tif"]
    status = site.status()[-1]
    assert "is thumbprint " + thumbprint + " still in LocalMachine\\My?" in status, status
    assert len(service.grants) == 1
