"""OAuth 2.0 sign-in, end to end: the real mailer.exe under Wine signs in
with XOAUTH2 or OAUTHBEARER to aiosmtpd, getting its access token from a
local token service over HTTPS (WinHTTP, the test CA trusted through
`tolvexctl trust-ca`), registered with `tolvexctl oauth set`."""
import email
import os
import socket
import subprocess

import pytest

import mail_sink
import token_service
from helpers import WINE64, run_detached
from wine_start import is_silent_start_failure, note_retry

SCAN = b"II*\x00" + bytes(range(256)) * 16
ACCOUNT = "account2"                # the account of sender 2
CLIENT_ID = "client-7f3a"
CLIENT_SECRET = "cl1ent-s3cret-value"
NOTICE_PASSWORD = "n0tice-pass"
OAUTH_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
OAUTH_PATH = OAUTH_KEY[len("HKLM\\"):]
SECRETS_PATH = OAUTH_PATH + "\\" + ACCOUNT + "\\Secrets"
EVERYBODY_READS = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)"
ADMINS_ONLY = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"
# Wine runs every program as an administrator: a list that denies
# Administrators the reading of Secrets plays an ordinary account.
SECRETS_DENIED = "O:BAD:P(D;CI;KR;;;BA)(A;CI;KA;;;SY)(A;CI;KA;;;BA)"


@pytest.fixture
def service(certs):
    started = token_service.TokenService(*certs["good"]).start()
    yield started
    started.stop()


class Site:
    """An installation whose sender 2 signs in with OAuth: the token service,
    an SMTP server that takes the service's access tokens, the settings."""

    def __init__(self, inst, tmp_path, service, mechanisms=("XOAUTH2", "OAUTHBEARER"), trace=True):
        self.inst = inst
        self.service = service
        self.accept = True              # whether the mail server takes valid tokens
        self.controller, self.handler, self.port = mail_sink.start_sink(
            folder=str(tmp_path / "mail"), credentials={"notices": NOTICE_PASSWORD},
            mechanisms=list(mechanisms) + ["PLAIN"], check_token=self.check_token)
        inst.settings("--port", str(self.port), "--use-auth", "1", "--auth-name", "notices",
                      "--auth-pass", NOTICE_PASSWORD, "--smtp-trace", "1" if trace else "0",
                      "--smtp-timeout", "20")
        self.refresh_token = service.issue_refresh_token(CLIENT_ID)
        self.outputs = []
        self.register(self.refresh_token)

    def check_token(self, account, token):
        return self.accept and account == ACCOUNT and token in self.service.access_tokens

    def register(self, refresh_token, token_url=None):
        result = self.inst.ctl("oauth", "set", "--account", ACCOUNT, "--client-id", CLIENT_ID,
                               "--client-secret", CLIENT_SECRET,
                               "--token-url", token_url or self.service.url("/token"),
                               "--scope", "https://outlook.office.com/SMTP.Send offline_access",
                               "--refresh-token", refresh_token)
        self.outputs.append(result.stdout + result.stderr)

    def deliver(self, name="scan0050.tif"):
        job = self.inst.job(name=name.split(".")[0] + ".dat", from_="2", to="1", subject="S", body="B")
        result = self.inst.deliver("-F", name, job=job, scan=self.inst.scan_file(name, SCAN))
        self.outputs.append(result.stdout + result.stderr)
        return result

    def show(self):
        result = self.inst.ctl("oauth", "show")
        self.outputs.append(result.stdout + result.stderr)
        return result.stdout

    def log(self):
        with open(os.path.join(self.inst.log_folder, "Tolvex.log"), "rb") as f:
            return f.read().decode("cp1252")

    def transcript(self):
        path = os.path.join(self.inst.log_folder, "SmtpTrace.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def assert_no_secret(self, tokens=()):
        """No token or secret in the registry, the log folder, the
        transcript, the mails (notices too) or anything the programs printed."""
        secrets = set(self.service.every_secret()) | set(tokens) | {CLIENT_SECRET, NOTICE_PASSWORD,
                                                                    self.refresh_token}
        secrets |= {t for path, form in self.service.requests for key, t in form.items()
                    if key in ("refresh_token", "client_secret")}
        export = self.inst.wine.run(["reg", "export", OAUTH_KEY, "C:\\oauth_export.reg", "/y"])
        places = {"tool and mailer output": "\n".join(self.outputs)}
        assert export.returncode == 0, export
        raw = self.inst.wine.read_file("C:\\oauth_export.reg")
        self.inst.wine.unix_path("C:\\oauth_export.reg").unlink()
        places["registry"] = raw.decode("utf-16-le", "replace") if raw[:2] == b"\xff\xfe" \
            else raw.decode("latin-1")
        assert "TokenURL" in places["registry"]
        # reg export writes binary values as hex: the bytes of a clear token
        # would show as their hex digits.
        places["registry (hex)"] = places["registry"].replace(",", "").replace("\\\r\n", "") \
            .replace(" ", "")
        for name in os.listdir(self.inst.log_folder):
            with open(os.path.join(self.inst.log_folder, name), "rb") as f:
                places["log folder " + name] = f.read().decode("latin-1")
        for mail in self.handler.messages:
            places["mail"] = places.get("mail", "") + mail["data"].decode("latin-1")
        for secret in secrets:
            if not secret:
                continue
            for place, text in places.items():
                assert secret not in text, "a secret in the %s" % place
                assert secret.encode().hex() not in text.lower(), "a secret in hex in the %s" % place

    def key_security(self, *args):
        """Reads (get PATH) or sets (set PATH SDDL) a key's owner and list."""
        helper = self.inst.wine.build_dir / "tests" / "support" / "key_security" / "key_security.exe"
        result = self.inst.wine.run([helper] + list(args))
        assert result.returncode == 0, result
        return result.stdout.strip()

    def status(self):
        return [line for line in self.log().split("\r\n") if line.startswith("STATUS: ")]

    def stop(self):
        self.controller.stop()


@pytest.fixture
def site(inst, tmp_path, service):
    made = []

    def make(**kwargs):
        made.append(Site(inst, tmp_path, service, **kwargs))
        return made[-1]
    yield make
    for s in made:
        s.stop()
    # The prefix is shared: other tests delete the settings key as a whole,
    # which a key with sub-keys does not allow.
    inst.wine.run(["reg", "delete", OAUTH_KEY, "/f"])


@pytest.mark.parametrize("offered, used", [(("XOAUTH2", "OAUTHBEARER"), "OAUTHBEARER"),
                                           (("XOAUTH2",), "XOAUTH2")])
def test_delivery_signs_in_with_the_token_and_caches_it(site, offered, used):
    s = site(mechanisms=offered)
    result = s.deliver("scan0051.tif")
    assert result.returncode == 0, result
    (mail,) = s.handler.wait_for(1)
    assert mail["auth_user"] == ACCOUNT
    assert mail["mail_from"] == "sender2@example.com"
    mechanism, account, host, port, length, accepted = s.handler.oauth_seen[0]
    assert (mechanism, account, accepted) == (used, ACCOUNT, True)
    if used == "OAUTHBEARER":
        assert (host, port) == ("127.0.0.1", str(s.port))
    assert s.service.refresh_calls == 1
    (path, form), = s.service.requests
    assert form["grant_type"] == "refresh_token" and form["client_id"] == CLIENT_ID
    assert form["client_secret"] == CLIENT_SECRET
    assert form["scope"] == "https://outlook.office.com/SMTP.Send offline_access"
    assert "access token: expires" in s.show()

    # The next run takes the cached token: no second refresh.
    result = s.deliver("scan0052.tif")
    assert result.returncode == 0, result
    assert len(s.handler.wait_for(2)) == 2
    assert s.service.refresh_calls == 1
    assert s.handler.auth_seen == [], "no password mechanism was tried"
    transcript = s.transcript()
    assert transcript.count("C: AUTH %s ********" % used) == 2
    s.assert_no_secret()


def test_a_3kb_token_and_a_rotated_refresh_token(site, service):
    service.access_token_size = 3072
    service.rotate = True
    # Tokens that never outlive the two-minute margin: every run refreshes.
    service.expires_in = 100
    s = site(mechanisms=("XOAUTH2",))
    result = s.deliver()
    assert result.returncode == 0, result
    s.handler.wait_for(1)
    assert s.handler.oauth_seen[0][4] == 3072 and s.handler.oauth_seen[0][5]
    assert s.refresh_token not in service.refresh_tokens, "the service rotated it"
    # The second refresh works only with the rotated token the first stored.
    result = s.deliver("scan0053.tif")
    assert result.returncode == 0, result
    assert service.refresh_calls == 2
    assert [seen[5] for seen in s.handler.oauth_seen] == [True, True]
    assert service.requests[1][1]["refresh_token"] != s.refresh_token
    s.assert_no_secret()


def test_set_replaces_the_registration_and_drops_the_cached_token(site, service):
    s = site(mechanisms=("XOAUTH2",))
    assert s.deliver().returncode == 0
    assert "access token: expires" in s.show()
    s.register(service.issue_refresh_token(CLIENT_ID))
    assert "access token: none published" in s.show()
    assert s.deliver("scan0060.tif").returncode == 0
    assert service.refresh_calls == 2
    s.assert_no_secret()


def test_a_refused_token_fails_with_30_and_the_next_run_refreshes(site, service):
    s = site(mechanisms=("XOAUTH2",))
    s.accept = False
    result = s.deliver("scan0054.tif")
    # The notice to the sender went out (with the notices account's
    # password), so the run ends with 0 and the job is gone.
    assert result.returncode == 0, result
    (notice,) = s.handler.wait_for(1)
    assert notice["auth_user"] == "notices"
    assert notice["rcpt_tos"] == ["sender2@example.com"]
    assert "STATUS: Authentication failed\r\n" in s.log()
    assert s.handler.error_answers == [b""], "XOAUTH2 answers the error challenge with an empty line"
    assert "access token: none published" in s.show()
    assert os.listdir(s.inst.spool) == []
    s.assert_no_secret()

    s.accept = True
    result = s.deliver("scan0055.tif")
    assert result.returncode == 0, result
    assert service.refresh_calls == 2


def test_oauthbearer_answers_the_error_challenge_with_0x01(site):
    s = site(mechanisms=("OAUTHBEARER",))
    s.accept = False
    result = s.deliver("scan0056.tif")
    assert result.returncode == 0, result
    assert s.handler.error_answers == [b"\x01"]
    assert [seen[0] for seen in s.handler.oauth_seen] == ["OAUTHBEARER"]


def test_a_revoked_refresh_token_says_to_sign_in_again(site, service):
    s = site(mechanisms=("XOAUTH2",))
    service.revoke_all()
    result = s.deliver("scan0057.tif")
    assert result.returncode == 0, result     # the notice went out
    (notice,) = s.handler.wait_for(1)
    assert notice["auth_user"] == "notices"
    status = [line for line in s.log().split("\r\n") if line.startswith("STATUS: ")]
    assert status == ["STATUS: Authentication failed (the sign-in was revoked or has expired; "
                      "OAuth: the token service refused the refresh; "
                      "sign in again with tolvexctl oauth login (invalid_grant: AADSTS70000: The "
                      "provided grant has expired due to it being revoked.))"]
    assert s.handler.oauth_seen == [], "no token went to the mail server"
    assert "sign in again" in s.transcript()
    s.assert_no_secret()


def test_the_log_and_the_health_keep_the_code_and_120_characters_of_the_description(site, service):
    s = site(mechanisms=("XOAUTH2",))
    service.revoke_all()
    # A long description with line breaks, as a service might send.
    service.refusal_description = "AADSTS700082: The refresh token has expired due to inactivity.\r\n" \
                                  "STATUS: forged line " + "x" * 300
    result = s.deliver("scan0062.tif")
    assert result.returncode == 0, result     # the notice went out
    # The line break shown as blanks, the description cut after 120 characters.
    description = service.refusal_description.replace("\r\n", "  ")
    kept = "invalid_grant: " + description[:120]
    assert kept.endswith("x") and description[120:].strip("x") == ""
    # The advice table's cause goes first, and the status keeps to its 255
    # bytes: what does not fit is cut from the end of the service's words.
    inside = ("the refresh token has expired; OAuth: the token service refused the refresh; sign in again with "
              "tolvexctl oauth login (%s)" % kept)
    assert s.status() == ["STATUS: Authentication failed (%s)" % inside[:255 - len("Authentication failed ()")]]
    assert "x" * (len(description) - 119) not in s.log()
    shown = s.show()
    assert "last refresh error: " + kept + "\r\n" in shown
    assert ", refused by the token service" in shown and "last successful refresh" not in shown
    s.assert_no_secret()


def test_secrets_the_service_quotes_are_masked(site, service):
    """A service that quotes the client secret and the refresh token in its
    refusal: neither reaches the log, the health values or `oauth show`."""
    s = site(mechanisms=("XOAUTH2",))
    service.revoke_all()
    service.refusal_description = "AADSTS7000215: Invalid client secret provided: '{client_secret}' " \
                                  "for the grant '{refresh_token}'."
    result = s.deliver("scan0063.tif")
    assert result.returncode == 0, result     # the notice went out
    shown = s.show()
    assert "last refresh error: invalid_grant: AADSTS7000215: Invalid client secret provided: '********' for the " \
           "grant '********'.\r\n" in shown, shown
    for place in (s.log(), shown):
        assert CLIENT_SECRET not in place and s.refresh_token[:16] not in place
    s.assert_no_secret()


def test_a_wrong_token_address_is_final_not_kept(site, service):
    # A 4xx is the service's last word: retrying the job would not help.
    s = site(mechanisms=("XOAUTH2",))
    s.register(s.refresh_token, token_url=service.url("/no-such-endpoint"))
    result = s.deliver("scan0061.tif")
    assert result.returncode == 0, result       # the notice went out
    assert os.listdir(s.inst.spool) == []
    status = [line for line in s.log().split("\r\n") if line.startswith("STATUS: ")]
    assert status == ["STATUS: Authentication failed (OAuth: the token service refused the refresh; "
                      "sign in again with tolvexctl oauth login (not_found))"]
    s.assert_no_secret()


@pytest.mark.parametrize("outage", ["closed port", "503"])
def test_an_unreachable_token_service_keeps_the_job(site, service, outage):
    s = site(mechanisms=("XOAUTH2",))
    if outage == "closed port":
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
        probe.close()
        s.register(s.refresh_token, token_url="https://localhost:%d/token" % closed)
    else:
        service.fail_with = 503
    result = s.deliver("scan0058.tif")
    assert result.returncode == 21, result
    assert sorted(os.listdir(s.inst.spool)) == ["scan0058.dat", "scan0058.tif"]
    status = [line for line in s.log().split("\r\n") if line.startswith("STATUS: ")]
    assert len(status) == 1
    expected = "cannot be reached" if outage == "closed port" else "answered HTTP 503"
    assert status[0].startswith("STATUS: Could not connect to the mail server (OAuth: ") and \
        expected in status[0], status
    assert s.handler.messages == [] and s.handler.oauth_seen == []
    s.assert_no_secret()


def test_ten_runs_at_once_share_one_refresh(site, service, wine):
    service.delay = 1.0         # a refresh that takes its time
    s = site(mechanisms=("XOAUTH2",), trace=False)
    names = ["scan%04d.tif" % (200 + i) for i in range(10)]
    for name in names:
        job = s.inst.job(name=name.split(".")[0] + ".dat", from_="2", to="1", subject="S", body=name)
        with open(os.path.join(s.inst.spool, name), "wb") as f:
            f.write(SCAN)
        with open(job, "rb") as src, open(os.path.join(s.inst.spool, name[:-4] + ".dat"), "wb") as dst:
            dst.write(src.read())
    env = wine.env()
    runs = [subprocess.Popen([WINE64, str(wine.mailer), "-F" + name], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for name in names]
    outcomes = [run.communicate(timeout=180) for run in runs]
    codes = [run.returncode for run in runs]
    for i, name in enumerate(names):
        if is_silent_start_failure(codes[i], b"", outcomes[i][1]):
            note_retry(["mailer.exe", "-F" + name], 0)
            retry = run_detached([WINE64, str(wine.mailer), "-F" + name], env, timeout=120)
            codes[i] = retry.returncode
    assert codes == [0] * 10, [err[1][-1000:] for err in outcomes]
    assert len(s.handler.wait_for(10)) == 10
    assert service.refresh_calls == 1
    assert all(seen[5] for seen in s.handler.oauth_seen)
    s.assert_no_secret()


def test_without_a_registration_the_password_mechanisms_stay(site):
    s = site(mechanisms=("XOAUTH2", "OAUTHBEARER"))
    s.inst.ctl("oauth", "remove", "--account", ACCOUNT)
    s.handler.credentials["account2"] = "secret2"
    result = s.deliver("scan0059.tif")
    assert result.returncode == 0, result
    s.handler.wait_for(1)
    assert s.handler.oauth_seen == []
    assert [seen[0] for seen in s.handler.auth_seen] == ["PLAIN"]
    assert s.service.refresh_calls == 0


def test_an_account_that_may_not_read_the_secrets_needs_the_keeper(site, service):
    s = site(mechanisms=("XOAUTH2",))
    # While the published token is fresh, reading the secrets is not needed.
    assert s.deliver("scan0070.tif").returncode == 0
    assert service.refresh_calls == 1
    s.key_security("set", SECRETS_PATH, SECRETS_DENIED)
    try:
        assert s.deliver("scan0071.tif").returncode == 0
        assert service.refresh_calls == 1
        # Without a fresh token and without a keeper: 21, the job kept.
        s.inst.wine.run(["reg", "add", OAUTH_KEY + "\\" + ACCOUNT, "/v", "AccessTokenExpires", "/t",
                         "REG_DWORD", "/d", "1000", "/f"])
        result = s.deliver("scan0072.tif")
        assert result.returncode == 21, result
        assert sorted(os.listdir(s.inst.spool)) == ["scan0072.dat", "scan0072.tif"]
        assert s.status()[-1] == ("STATUS: Could not connect to the mail server (OAuth: the token keeper is "
                                  "not running; start the Tarnwick Token Keeper service)")
        assert service.refresh_calls == 1 and len(s.handler.messages) == 2
    finally:
        s.key_security("set", SECRETS_PATH, ADMINS_ONLY)
    # An administrator's run refreshes by itself when no keeper answers.
    result = s.deliver("scan0072.tif")
    assert result.returncode == 0, result
    assert service.refresh_calls == 2
    s.assert_no_secret()


def test_a_squatted_registration_is_never_used_and_set_replaces_it(site, service):
    s = site(mechanisms=("XOAUTH2", "PLAIN"))
    s.inst.ctl("oauth", "remove", "--account", ACCOUNT)
    s.inst.wine.run(["reg", "delete", OAUTH_KEY, "/f"])
    # A user made the keys first and owns them; the token address is theirs.
    squatter = service.url("/squatter")
    s.key_security("set", OAUTH_PATH, "O:BUD:(A;CI;KA;;;WD)")
    s.key_security("set", OAUTH_PATH + "\\" + ACCOUNT, "O:BUD:(A;CI;KA;;;WD)")
    for name, value in (("TokenURL", squatter), ("ClientID", CLIENT_ID), ("Scope", "s")):
        s.inst.wine.run(["reg", "add", OAUTH_KEY + "\\" + ACCOUNT, "/v", name, "/d", value, "/f"])
    assert "no OAuth registrations" in s.show()
    s.handler.credentials[ACCOUNT] = "secret2"
    result = s.deliver("scan0073.tif")
    assert result.returncode == 0, result
    assert s.handler.oauth_seen == [] and [seen[0] for seen in s.handler.auth_seen] == ["PLAIN"]

    s.register(s.refresh_token)
    assert "replaced: HKLM\\" + OAUTH_PATH in s.outputs[-1]
    # Both keys' owners and lists, read back while the wineserver still knows them.
    assert s.key_security("get", OAUTH_PATH) == EVERYBODY_READS
    assert s.key_security("get", OAUTH_PATH + "\\" + ACCOUNT) == EVERYBODY_READS
    assert s.key_security("get", SECRETS_PATH) == ADMINS_ONLY
    result = s.deliver("scan0074.tif")
    assert result.returncode == 0, result
    assert [seen[5] for seen in s.handler.oauth_seen] == [True]
    assert [path for path, form in service.requests] == ["/token"], "the squatter's address was never used"


@pytest.mark.parametrize("holder, said", [
    ("O:BUD:(A;;GA;;;WD)", "the refresh turn of the account is held by a program of another owner; the token "
                           "keeper refreshes it"),
    ("O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)", "another run's refresh of the token did not end in time")])
def test_only_a_trusted_refresh_mutex_is_waited_on(site, service, holder, said):
    """A trusted holder (another run refreshing) is waited for, within SMTP
    TIMEOUT. A user who took the refresh mutex's name first does not stall
    the delivery either, but no run refreshes without a turn then: two
    refreshers would present the same refresh token."""
    s = site(mechanisms=("XOAUTH2",))
    s.inst.settings("--smtp-timeout", "5")
    helper = s.inst.wine.build_dir / "tests" / "support" / "hold_mutex" / "hold_mutex.exe"
    held = subprocess.Popen([WINE64, str(helper), ACCOUNT, holder, "120"], env=s.inst.wine.env(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert held.stdout.readline().strip() == b"ready", held.stderr.read()
        result = s.deliver("scan0075.tif")
    finally:
        held.stdin.close()
        held.wait(timeout=30)
    assert result.returncode == 21, result
    assert service.refresh_calls == 0
    assert s.status() == ["STATUS: Could not connect to the mail server (OAuth: %s)" % said]
    assert sorted(os.listdir(s.inst.spool)) == ["scan0075.dat", "scan0075.tif"]
