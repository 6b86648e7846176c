"""The token keeper with an app registration: it signs the assertion itself
(the token service verifies it) and publishes the token, and it warns of a
certificate that ends in 20 days through the event log and the
administrator's mail (the mailer's notice 4)."""
import pytest

import app_token_service
import mail_sink
from test_keeper import ACCOUNT, NOTICE_PASSWORD, health, keeper  # noqa: F401 (the fixture)

CLIENT_ID = "app-keeper-1"
PASSWORD = "pfx-pa55word-keeper"


@pytest.fixture
def service(certs):
    started = app_token_service.AppTokenService(*certs["good"], expires_in=3600).start()
    yield started
    started.stop()


def test_the_keeper_signs_for_an_app_and_warns_of_its_ending_certificate(inst, keeper, service, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"),
                                                     credentials={"notices": NOTICE_PASSWORD})
    try:
        inst.settings("--port", str(port), "--use-auth", "1", "--auth-name", "notices",
                      "--auth-pass", NOTICE_PASSWORD, "--smtp-timeout", "20")
        cert, key, pfx = app_token_service.make_app_certificate(tmp_path, "ending", days=20, password=PASSWORD)
        service.register_certificate(CLIENT_ID, cert)
        secret = tmp_path / "password.txt"
        secret.write_text(PASSWORD)
        inst.ctl("oauth", "app", "--account", ACCOUNT, "--provider", "microsoft", "--tenant", "contoso.example",
                 "--client-id", CLIENT_ID, "--certificate", inst.wine.windows_path(pfx),
                 "--certificate-password-file", inst.wine.windows_path(secret),
                 "--token-url", service.url("/token"))
        keeper.start()
        keeper.wait_for(lambda: "refresh %s: ok" % ACCOUNT in keeper.output(), 60, "the app's token")
        assert len(service.grants) == 1 and service.grants[0][0] == "microsoft"
        assert health(inst, "AccessTokenExpires") and health(inst, "LastRefreshResult") == 0
        keeper.wait_for(lambda: "certificate %s: the certificate expires in" % ACCOUNT in keeper.output(), 30,
                        "the expiry warning")
        (mail,) = handler.wait_for(1)
        assert mail["rcpt_tos"] == ["admin@example.com"]
        text = mail["data"].decode("latin-1")
        assert "The app-only sign-in of the account %s needs attention: the certificate expires in 19 days" \
               % ACCOUNT in text or "expires in 20 days" in text
        assert "must be renewed" in text
        assert health(inst, "AppExpiryWarned")
        # Once a day, not at every look at the registrations.
        assert keeper.output().count("certificate %s:" % ACCOUNT) == 1
        assert PASSWORD not in keeper.output() + text
    finally:
        controller.stop()
