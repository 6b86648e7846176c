"""tolvexctl oauth: the device sign-in (RFC 8628) and the browser sign-in
with PKCE against the local token service over HTTPS, and the set, show and
remove commands. No token or secret may appear in what the tool prints."""
import os
import re
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

import token_service
from helpers import WINE64

OAUTH_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
ACCOUNT = "scanner@contoso.example"
CLIENT_SECRET = "dev1ce-s3cret-value"


@pytest.fixture
def service(certs, wine):
    started = token_service.TokenService(*certs["good"]).start()
    yield started
    started.stop()
    wine.run(["reg", "delete", OAUTH_KEY, "/f"])


def login(wine, service, *extra, client="client-1", secret=CLIENT_SECRET):
    args = ["oauth", "login", "--account", ACCOUNT, "--client-id", client,
            "--device-url", service.url("/devicecode"), "--token-url", service.url("/token"),
            "--scope", "https://outlook.office.com/SMTP.Send offline_access"]
    if secret:
        args += ["--client-secret", secret]
    return wine.ctl(*args, *extra, check=False, timeout=120)


def assert_nothing_secret(service, *texts):
    for secret in service.every_secret() + [CLIENT_SECRET] + \
            [form.get("device_code") for path, form in service.requests if form.get("device_code")]:
        for text in texts:
            assert secret not in text


def test_device_sign_in_waits_as_told_and_stores_the_registration(wine, service):
    service.device_script = ["authorization_pending", "slow_down", "authorization_pending", "approve"]
    started = time.monotonic()
    result = login(wine, service)
    took = time.monotonic() - started
    assert result.returncode == 0, result
    device = [form for path, form in service.requests if path == "/devicecode"][0]
    assert device["client_id"] == "client-1" and device["client_secret"] == CLIENT_SECRET
    code = re.search(r"enter the code ([0-9A-F]{4}-[0-9A-F]{4})", result.stdout).group(1)
    assert service.url("/device") in result.stdout
    assert "use a web browser to open the page" in result.stdout, "the provider's message is shown"
    assert "signed in: " + ACCOUNT in result.stdout
    polls = [form for path, form in service.requests if path == "/token"]
    assert len(polls) == 4
    assert all(p["grant_type"] == "urn:ietf:params:oauth:grant-type:device_code" for p in polls)
    # One second between polls, six after slow_down: never too fast.
    assert took >= 1 + 1 + 6 + 6
    (device_state,) = service.devices.values()
    assert device_state["done"] and device_state.get("too_fast", 0) == 0

    shown = wine.ctl("oauth", "show").stdout
    assert ACCOUNT in shown and "client id: client-1" in shown
    assert "token URL: " + service.url("/token") in shown
    assert "client secret: (set)" in shown and "access token: expires" in shown
    assert_nothing_secret(service, result.stdout, result.stderr, shown)
    assert code not in shown


@pytest.mark.parametrize("ending, code, words", [
    ("access_denied", 3, "the sign-in was declined"),
    ("expired_token", 4, "the code expired"),
])
def test_device_sign_in_that_is_declined_or_expires(wine, service, ending, code, words):
    service.device_script = ["authorization_pending", ending]
    result = login(wine, service)
    assert result.returncode == code, result
    assert words in result.stderr
    assert "error: " + ending in result.stderr
    assert "no OAuth registrations" in wine.ctl("oauth", "show").stdout


def test_service_errors_are_printed_as_they_came_without_secrets(wine, service):
    result = login(wine, service, client="unknown-client")
    assert result.returncode == 6, result
    assert "error: invalid_client" in result.stderr
    assert "error_description: AADSTS7000215: Invalid client secret provided: '********'." in result.stderr
    assert CLIENT_SECRET not in result.stdout + result.stderr

    service.fail_with = 503
    result = login(wine, service)
    assert result.returncode == 5, result
    assert "HTTP 503" in result.stderr


def test_an_unreachable_service_and_usage_errors(wine, service):
    url = service.url("/devicecode")
    service.stop()
    result = wine.ctl("oauth", "login", "--account", ACCOUNT, "--client-id", "c", "--device-url", url,
                      "--token-url", url, "--scope", "s", check=False)
    assert result.returncode == 5, result
    assert "token service cannot be reached" in result.stderr
    for args, words in [
        (["--account", "DOMAIN\\scanner", "--client-id", "c", "--token-url", "https://a/t", "--scope", "s",
          "--refresh-token", "r"], "cannot name a registry key"),
        (["--account", "", "--client-id", "c", "--token-url", "https://a/t", "--scope", "s",
          "--refresh-token", "r"], "name the account"),
        (["--account", "x" * 256, "--client-id", "c", "--token-url", "https://a/t", "--scope", "s",
          "--refresh-token", "r"], "cannot name a registry key"),
        (["--account", "a", "--client-id", "c", "--token-url", "https://a/t", "--scope", "s"],
         "--refresh-token"),
    ]:
        result = wine.ctl("oauth", "set", *args, check=False)
        assert result.returncode == 2 and words in result.stderr, result
    result = wine.ctl("oauth", "login", "--account", "a", "--provider", "google", "--client-id", "c",
                      check=False)
    assert result.returncode == 2 and "use --browser" in result.stderr, result
    result = wine.ctl("oauth", "login", "--account", "a", "--provider", "yahoo", "--client-id", "c",
                      check=False)
    assert result.returncode == 2, result


def test_set_show_and_remove(wine, service):
    refresh = service.issue_refresh_token("c")
    result = wine.ctl("oauth", "set", "--account", ACCOUNT, "--client-id", "c", "--token-url",
                      service.url("/token"), "--scope", "https://mail.google.com/", "--refresh-token", refresh)
    shown = wine.ctl("oauth", "show").stdout
    assert "scope: https://mail.google.com/" in shown and "client secret: (none)" in shown
    assert "access token: none published" in shown and "refresh token: (set)" in shown
    assert "route: smtp" in shown and "last refresh: none since the sign-in" in shown
    assert "refresh token issued: 20" in shown
    assert refresh not in result.stdout + shown
    assert "removed: " + ACCOUNT in wine.ctl("oauth", "remove", "--account", ACCOUNT).stdout
    assert "no registration: " + ACCOUNT in wine.ctl("oauth", "remove", "--account", ACCOUNT).stdout
    assert "no OAuth registrations" in wine.ctl("oauth", "show").stdout


class BrowserRun:
    """tolvexctl oauth login --browser in the background; the test plays the
    browser: reads the printed address and requests the redirect."""

    def __init__(self, wine, service, tmp_path, *extra):
        self.out = open(tmp_path / "login.out", "w+b")
        self.err = open(tmp_path / "login.err", "w+b")
        args = [WINE64, str(wine.tolvexctl), "oauth", "login", "--browser", "--no-open", "--wait", "60",
                "--account", ACCOUNT, "--client-id", "desktop-client", "--client-secret", CLIENT_SECRET,
                "--authorize-url", service.url("/authorize"), "--token-url", service.url("/token"),
                "--scope", "https://mail.google.com/", *extra]
        self.process = subprocess.Popen(args, env=wine.env(), stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=self.err)

    def address(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.out.seek(0)
            found = re.search(rb"(https://\S+/authorize\?\S+)", self.out.read())
            if found:
                return found.group(1).decode()
            assert self.process.poll() is None, self.finish()
            time.sleep(0.1)
        raise AssertionError("no address printed")

    def finish(self):
        code = self.process.wait(timeout=90)
        self.out.seek(0)
        self.err.seek(0)
        return code, self.out.read().decode("latin-1"), self.err.read().decode("latin-1")


def redirect(query, **params):
    url = query["redirect_uri"][0] + "?" + urllib.parse.urlencode(params)
    with urllib.request.urlopen(url, timeout=30) as answer:
        return answer.status, answer.read().decode()


def test_browser_sign_in_with_pkce(wine, service, tmp_path):
    run = BrowserRun(wine, service, tmp_path)
    query = urllib.parse.parse_qs(urllib.parse.urlparse(run.address()).query)
    assert query["response_type"] == ["code"] and query["code_challenge_method"] == ["S256"]
    assert query["client_id"] == ["desktop-client"] and query["scope"] == ["https://mail.google.com/"]
    assert re.fullmatch(r"http://127\.0\.0\.1:\d+/", query["redirect_uri"][0])
    assert len(query["state"][0]) >= 16
    code = service.authorize({k: v[0] for k, v in query.items()})
    # A browser asking for its icon first is answered and passed by.
    try:
        urllib.request.urlopen(query["redirect_uri"][0] + "favicon.ico", timeout=30)
    except urllib.error.HTTPError as error:
        assert error.code == 404
    status, page = redirect(query, code=code, state=query["state"][0], scope="https://mail.google.com/")
    assert status == 200 and "Signed in" in page
    exit_code, out, err = run.finish()
    assert exit_code == 0, (out, err)
    exchange = [form for path, form in service.requests if form.get("grant_type") == "authorization_code"]
    assert len(exchange) == 1, "the service checked the verifier against the challenge"
    assert exchange[0]["client_secret"] == CLIENT_SECRET
    shown = wine.ctl("oauth", "show").stdout
    assert "access token: expires" in shown and "scope: https://mail.google.com/" in shown
    assert_nothing_secret(service, out, err, shown)
    assert exchange[0]["code_verifier"] not in out + err


def test_browser_sign_in_declined(wine, service, tmp_path):
    run = BrowserRun(wine, service, tmp_path)
    query = urllib.parse.parse_qs(urllib.parse.urlparse(run.address()).query)
    redirect(query, error="access_denied", error_description="The user said no", state=query["state"][0])
    exit_code, out, err = run.finish()
    assert exit_code == 3, (out, err)
    assert "error_description: The user said no" in err
    assert "no OAuth registrations" in wine.ctl("oauth", "show").stdout


def test_settings_replaces_a_squatted_security_key(wine):
    """A Security key that a user made first (owner Users, open to all) holds
    no TLS setting the mailer trusts; tolvexctl settings makes it anew."""
    helper = wine.build_dir / "tests" / "support" / "key_security" / "key_security.exe"
    path = r"SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\Security"
    wine.ctl("settings", "--serv", "smtp.example.com")
    assert wine.run([helper, "set", path, "O:BUD:(A;CI;KA;;;WD)"]).returncode == 0
    wine.run(["reg", "add", "HKLM\\" + path, "/v", "Planted", "/d", "x", "/f"])
    result = wine.ctl("settings", "--smtp-security", "1")
    assert "replaced: HKLM\\" + path in result.stdout
    read = wine.run([helper, "get", path])
    assert read.stdout.strip() == "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)"
    shown = wine.ctl("settings", "--show").stdout
    assert "Planted" not in shown and "SMTP SECURITY" in shown
    wine.run(["reg", "delete", "HKLM\\" + path, "/f"])


def test_browser_sign_in_survives_an_idle_connection_and_a_forged_state(wine, service, tmp_path):
    run = BrowserRun(wine, service, tmp_path)
    query = urllib.parse.parse_qs(urllib.parse.urlparse(run.address()).query)
    port = urllib.parse.urlparse(query["redirect_uri"][0]).port
    # A connection that never sends a request must not hold the listener.
    idle = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        started = time.monotonic()
        # A redirect with another state (forged, or from an older sign-in)
        # is refused with an error page; the sign-in goes on.
        for forged in ({"code": "4/forged", "state": "not-the-state"},
                       {"error": "access_denied", "state": "not-the-state"}):
            try:
                redirect(query, **forged)
                raise AssertionError("a forged state was taken")
            except urllib.error.HTTPError as error:
                assert error.code == 400 and "does not belong" in error.read().decode()
        assert time.monotonic() - started < 5, "the idle connection held the listener up"
        assert run.process.poll() is None
        code = service.authorize({k: v[0] for k, v in query.items()})
        status, page = redirect(query, code=code, state=query["state"][0])
        assert status == 200 and "Signed in" in page
    finally:
        idle.close()
    exit_code, out, err = run.finish()
    assert exit_code == 0, (out, err)
    assert "wrong state" in out
    assert "refresh token: (set)" in wine.ctl("oauth", "show").stdout
    forged_exchanges = [form for path, form in service.requests if form.get("code") == "4/forged"]
    assert forged_exchanges == [], "a forged code went to the token service"
