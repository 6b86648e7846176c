"""A sign-in the token service revoked, followed by a notice to the sender:
the scan is never lost to a notice that fails too."""
import email
import os

import pytest

from test_oauth import service, site  # noqa: F401 (fixtures)
from test_oauth import SCAN


@pytest.mark.parametrize("notice_goes_out", [True, False])
def test_a_revoked_grant_keeps_the_job_unless_the_notice_carried_the_scan(site, service, notice_goes_out):
    s = site(mechanisms=("XOAUTH2",))
    service.revoke_all()
    if not notice_goes_out:
        s.inst.settings("--auth-pass", "not-the-notice-password")
    result = s.deliver("scan0071.tif")
    status = [line for line in s.log().split("\r\n") if line.startswith("STATUS: ")]
    assert len(status) == 1 and status[0].startswith("STATUS: Authentication failed (the sign-in was revoked")
    assert "OAuth: the token service refused the refresh" in status[0]
    if notice_goes_out:
        assert result.returncode == 0, result
        (notice,) = s.handler.wait_for(1)
        text, attachment = email.message_from_bytes(notice["data"]).get_payload()
        assert attachment.get_payload(decode=True) == SCAN      # the sender has the scan
        assert os.listdir(s.inst.spool) == []
    else:
        assert result.returncode == 30, result
        assert s.handler.messages == []
        assert sorted(os.listdir(s.inst.spool)) == ["scan0071.dat", "scan0071.tif"]
        with open(os.path.join(s.inst.spool, "scan0071.tif"), "rb") as f:
            assert f.read() == SCAN
