"""tolvexctl oauth app: registering a Microsoft app with a certificate (.pfx)
and a Google service account, what `oauth show` prints for them (thumbprint,
subject, end date, the expiry warning), where the private key is kept (the
access lists read back) and that the .pfx's password appears nowhere."""
import datetime
import re
import subprocess

import pytest

import app_token_service

OAUTH_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
OAUTH_PATH = OAUTH_KEY[len("HKLM\\"):]
ACCOUNT = "scanner@contoso.example"
PASSWORD = "pfx-pa55word-7Qz"
EVERYBODY_READS = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)"
ADMINS_ONLY = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"


@pytest.fixture
def service(certs, wine):
    started = app_token_service.AppTokenService(*certs["good"]).start()
    yield started
    started.stop()
    wine.run(["reg", "delete", OAUTH_KEY, "/f"])


def openssl_field(certificate, option):
    return subprocess.run(["openssl", "x509", "-in", str(certificate), "-noout", option],
                          check=True, capture_output=True, text=True).stdout.strip()


def register_pfx(wine, service, tmp_path, days=365, password=PASSWORD):
    cert, key, pfx = app_token_service.make_app_certificate(tmp_path, "app%d" % days, days=days,
                                                            password=PASSWORD)
    secret = tmp_path / "password.txt"
    secret.write_text(password + "\r\n")
    result = wine.ctl("oauth", "app", "--account", ACCOUNT, "--provider", "microsoft", "--tenant",
                      "contoso.example", "--client-id", "client-1", "--certificate", wine.windows_path(pfx),
                      "--certificate-password-file", wine.windows_path(secret),
                      "--token-url", service.url("/token"), check=False)
    return cert, key, result


def key_security(wine, path):
    helper = wine.build_dir / "tests" / "support" / "key_security" / "key_security.exe"
    result = wine.run([helper, "get", path])
    assert result.returncode == 0, result
    return result.stdout.strip()


def registry_export(wine):
    export = wine.run(["reg", "export", OAUTH_KEY, "C:\\oauth_app_export.reg", "/y"])
    assert export.returncode == 0, export
    raw = wine.read_file("C:\\oauth_app_export.reg")
    wine.unix_path("C:\\oauth_app_export.reg").unlink()
    text = raw.decode("utf-16-le", "replace") if raw[:2] == b"\xff\xfe" else raw.decode("latin-1")
    return text, text.replace(",", "").replace("\\\r\n", "").replace(" ", "").lower()


def test_a_pfx_is_imported_for_administrators_only_and_shown_without_secrets(wine, service, tmp_path):
    cert, key, result = register_pfx(wine, service, tmp_path)
    assert result.returncode == 0, result
    thumbprint = openssl_field(cert, "-fingerprint").split("=", 1)[1].replace(":", "")
    end = datetime.datetime.strptime(openssl_field(cert, "-enddate").split("=", 1)[1],
                                     "%b %d %H:%M:%S %Y %Z").strftime("%Y-%m-%d")
    assert "registered: " + ACCOUNT in result.stdout and thumbprint in result.stdout

    shown = wine.ctl("oauth", "show").stdout
    assert "kind: certificate (app-only)" in shown
    assert "thumbprint: " + thumbprint in shown
    assert "subject: CN=Tarnwick scanner app app365" in shown
    assert "not after: " + end in shown
    assert "private key: (set, readable by SYSTEM and Administrators only)" in shown
    assert "must be renewed" not in shown, "a year is no reason to warn"
    assert "client id: client-1" in shown and "scope: https://outlook.office365.com/.default" in shown
    # An app has no refresh token: the time is the registration's.
    assert "  registered: 20" in shown and "refresh token issued" not in shown

    # The key is in Secrets (SYSTEM and Administrators only); the account's
    # key, which everybody reads, holds the certificate alone.
    assert key_security(wine, OAUTH_PATH + "\\" + ACCOUNT + "\\Secrets") == ADMINS_ONLY
    assert key_security(wine, OAUTH_PATH + "\\" + ACCOUNT) == EVERYBODY_READS
    secrets_values = wine.run(["reg", "query", OAUTH_KEY + "\\" + ACCOUNT + "\\Secrets"]).stdout
    account_values = wine.run(["reg", "query", OAUTH_KEY + "\\" + ACCOUNT]).stdout
    assert "AppPrivateKey" in secrets_values and "RefreshToken" not in secrets_values
    assert "AppPrivateKey" not in account_values and "AppCertificate" in account_values

    # Neither the password nor the key's numbers anywhere: the tool's
    # output, show, the registry (the protected value is no clear copy).
    text, hexed = registry_export(wine)
    private = subprocess.run(["openssl", "rsa", "-in", str(key), "-outform", "DER"], check=True,
                             capture_output=True).stdout
    for place in (result.stdout, result.stderr, shown, text):
        assert PASSWORD not in place
    assert PASSWORD.encode().hex() not in hexed and PASSWORD.encode("utf-16-le").hex() not in hexed
    assert private[-64:].hex() not in hexed and private[-64:][::-1].hex() not in hexed


def test_a_certificate_with_20_days_left_is_warned_about(wine, service, tmp_path):
    cert, key, result = register_pfx(wine, service, tmp_path, days=20)
    assert result.returncode == 0, result
    warning = re.compile(r"expires in (19|20) days \(\d{4}-\d\d-\d\d\) and must be renewed")
    assert warning.search(result.stdout), result.stdout
    shown = wine.ctl("oauth", "show").stdout
    assert re.search(r"  warning: the certificate " + warning.pattern, shown), shown


def test_a_google_service_account_is_registered_from_its_json_key(wine, service, tmp_path):
    path, key = app_token_service.make_service_account_key(tmp_path, "scan@tarnwick-test.iam.gserviceaccount.com",
                                                           "3f2a9c0d", service.url("/token"))
    result = wine.ctl("oauth", "app", "--account", ACCOUNT, "--provider", "google", "--key-file",
                      wine.windows_path(path))
    assert "service account scan@tarnwick-test.iam.gserviceaccount.com" in result.stdout
    shown = wine.ctl("oauth", "show").stdout
    assert "kind: service account (app-only)" in shown and "key id: 3f2a9c0d" in shown
    assert "token URL: " + service.url("/token") in shown, "the key file's token_uri"
    assert "scope: https://mail.google.com/" in shown
    assert key_security(wine, OAUTH_PATH + "\\" + ACCOUNT + "\\Secrets") == ADMINS_ONLY
    pem_body = "".join(key.read_text().splitlines()[1:-1])
    text, hexed = registry_export(wine)
    assert pem_body[:40] not in text and pem_body[:40].encode().hex() not in hexed


def test_refusals_of_the_command_line(wine, service, tmp_path):
    cert, key, pfx = app_token_service.make_app_certificate(tmp_path, "bad", password=PASSWORD)
    wrong = tmp_path / "wrong.txt"
    wrong.write_text("not-the-password")
    json_path = tmp_path / "user.json"
    json_path.write_text('{"type":"authorized_user","client_email":"e","private_key":"k","private_key_id":"i"}')
    base = ["oauth", "app", "--account", ACCOUNT]
    ms = base + ["--provider", "microsoft", "--tenant", "t.example", "--client-id", "c"]
    for args, code, words in [
        (ms + ["--certificate", wine.windows_path(pfx), "--certificate-password-file",
               wine.windows_path(wrong)], 1, "password is wrong"),
        (ms + ["--thumbprint", "12"], 2, "40 hex digits"),
        (ms + ["--thumbprint", "AB" * 20], 1, "no certificate with this thumbprint is in LocalMachine\\My"),
        (ms, 2, "either --certificate FILE.pfx or --thumbprint HEX"),
        (ms + ["--certificate", wine.windows_path(pfx), "--token-url", "http://plain/token"], 2,
         "only https:// addresses"),
        (base + ["--provider", "google", "--key-file", wine.windows_path(json_path)], 2, "no service account's key"),
        (base + ["--provider", "yahoo"], 2, "--provider is microsoft"),
    ]:
        result = wine.ctl(*args, check=False)
        assert result.returncode == code and words in result.stderr, (args, result)
        assert "not-the-password" not in result.stdout + result.stderr
    assert "no OAuth registrations" in wine.ctl("oauth", "show").stdout
