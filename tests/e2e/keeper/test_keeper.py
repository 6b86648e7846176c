"""The token keeper (TarnwickKeeper.exe) end to end under Wine: it refreshes
registrations while no mailer runs and keeps each rotated refresh token
(across its own restart), answers "refresh now" from many askers with one
refresh, raises the alert (mail to ADMIN ADDR and a log record through the
mailer's notice 4) when a sign-in is refused, and runs as a service under
Wine's services.exe with `sc`."""
import concurrent.futures
import re
import shutil
import subprocess
import tempfile
import time

import pytest

import mail_sink
import token_service
from helpers import WINE64, WINESERVER, run_detached

ACCOUNT = "account2"
CLIENT_ID = "client-keeper"
NOTICE_PASSWORD = "n0tice-pass"
OAUTH_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
OAUTH_PATH = OAUTH_KEY[len("HKLM\\"):]
SERVICE = "TarnwickTokenKeeper"
ANSWER_REFRESHED = 0
# An expiry no published token reaches: "a newer token is there already"
# never holds for an asker that claims it.
FAR_EXPIRY = 0xFFFFFFFF
# A list a user could give a key made first: SYSTEM and Administrators
# denied everything (Wine runs every program as an administrator, so the
# programs are denied too).
ADMINS_SHUT_OUT = "O:BUD:P(D;;KA;;;BA)(D;;KA;;;SY)(A;;KA;;;WD)"


@pytest.fixture
def service(certs):
    started = token_service.TokenService(*certs["good"], rotate=True, expires_in=60).start()
    yield started
    started.stop()


class Keeper:
    """TarnwickKeeper.exe and mailer.exe in the installation folder, as setup
    puts them; the keeper run in the foreground (-console) or as a service."""

    def __init__(self, inst, tmp_path):
        self.inst, self.wine = inst, inst.wine
        for program in (self.wine.build_dir / "keeper" / "TarnwickKeeper.exe", self.wine.mailer):
            shutil.copy(program, inst.path / program.name)
        self.exe = inst.folder + "\\TarnwickKeeper.exe"
        self.process = None
        self.service_created = False
        self.runs = []
        self.events = []

    def start(self, events="err"):
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        # Wine keeps no event log: ReportEvent shows an event's text on the
        # "eventlog" debug channel, the errors as "err:eventlog", the
        # warnings (with events="warn") as "warn:eventlog".
        env = dict(self.wine.env(), WINEDEBUG="-all,%s+eventlog" % events)
        self.process = subprocess.Popen([WINE64, self.exe, "-console"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.runs.append(out)
        self.events.append(err)
        self.wait_for(lambda: "started" in self.output(), 30, "the keeper to start")

    def kill(self):
        if self.process:
            self.process.kill()
            self.process.wait(30)
            self.process = None

    def output(self, run=-1):
        out = self.runs[run]
        out.seek(0)
        return out.read().decode("latin-1")

    def error_events(self, kind="err"):
        err = self.events[-1]
        err.seek(0)
        return [line for line in err.read().decode("latin-1").splitlines() if ":%s:eventlog:" % kind in line]

    @staticmethod
    def wait_for(condition, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.5)
        raise AssertionError("waited %s s for %s" % (seconds, what))

    def ask(self, count=1, wait=20, expiry=None):
        asker = self.wine.build_dir / "tests" / "support" / "keeper_ask" / "keeper_ask.exe"
        claim = [] if expiry is None else [str(expiry)]
        result = self.wine.run([asker, ACCOUNT, str(wait), str(count)] + claim, timeout=wait + 60)
        answers = [line.split(" ", 1) for line in result.stdout.splitlines()]
        return result.returncode, [(int(a[0]), a[1] if len(a) > 1 else "") for a in answers]

    def sc(self, *args):
        return self.wine.run(["sc"] + list(args))


@pytest.fixture
def keeper(inst, tmp_path):
    made = Keeper(inst, tmp_path)
    yield made
    made.kill()
    if made.service_created:
        made.sc("stop", SERVICE)
        made.sc("delete", SERVICE)
    inst.wine.run(["reg", "delete", OAUTH_KEY, "/f"])


def register(inst, service, refresh_token=None):
    inst.ctl("oauth", "set", "--account", ACCOUNT, "--client-id", CLIENT_ID, "--token-url",
             service.url("/token"), "--scope", "https://outlook.office.com/SMTP.Send offline_access",
             "--refresh-token", refresh_token or service.issue_refresh_token(CLIENT_ID))


def health(inst, value):
    found = inst.wine.reg_query(OAUTH_KEY + "\\" + ACCOUNT, value)
    return None if found is None else int(found[1], 16) if found[1].startswith("0x") else found[1]


def age_last_refresh(inst, seconds=61):
    """Moves the last refresh back in the health values, as if it had been
    that long ago: the keeper refreshes at an asker's request at most once
    a minute."""
    for value in ("LastRefreshTime", "LastRefreshSuccess", "AccessTokenIssued"):
        then = health(inst, value)
        assert then, value
        added = inst.wine.run(["reg", "add", OAUTH_KEY + "\\" + ACCOUNT, "/v", value, "/t", "REG_DWORD",
                               "/d", str(then - seconds), "/f"])
        assert added.returncode == 0, added


def key_security(inst, *args):
    """Reads (get PATH) or sets (set PATH SDDL) a key's owner and list;
    "<no key>" for a key that is not there."""
    helper = inst.wine.build_dir / "tests" / "support" / "key_security" / "key_security.exe"
    return inst.wine.run([helper] + list(args)).stdout.strip()


def hold_mutex(inst, sddl, seconds=120):
    """Takes ACCOUNT's refresh turn first with the owner and list of sddl,
    as a user could; the process, once it printed "ready" (or ended)."""
    helper = inst.wine.build_dir / "tests" / "support" / "hold_mutex" / "hold_mutex.exe"
    held = subprocess.Popen([WINE64, str(helper), ACCOUNT, sddl, str(seconds)], env=inst.wine.env(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = held.stdout.readline().decode("latin-1").strip()
    return held, first


def test_refreshes_alone_and_keeps_rotated_tokens_across_a_restart(inst, keeper, service):
    register(inst, service)
    keeper.start()
    # At once (nothing published yet), then at half the 60 s lifetime: the
    # second works only with the refresh token the first one stored.
    keeper.wait_for(lambda: keeper.output().count("refresh %s: ok" % ACCOUNT) >= 2, 60, "two refreshes")
    assert service.refresh_calls == 2
    expires = health(inst, "AccessTokenExpires")
    assert expires and expires > time.time() + 20
    assert health(inst, "LastRefreshResult") == 0
    # Killed, not stopped: nothing the keeper held in memory matters.
    keeper.kill()
    keeper.start()
    keeper.wait_for(lambda: "refresh %s: ok" % ACCOUNT in keeper.output(), 60, "a refresh after the restart")
    assert service.refresh_calls == 3
    assert "refused" not in keeper.output(0) + keeper.output(1)
    assert health(inst, "AccessTokenExpires") > expires


def test_picks_up_new_and_removed_registrations_at_once(inst, keeper, service):
    service.expires_in = 3600
    keeper.start()
    # A registration made while the keeper runs: the registry tells it, so
    # it does not wait for its rescan (a minute).
    started = time.monotonic()
    register(inst, service)
    keeper.wait_for(lambda: "refresh %s: ok" % ACCOUNT in keeper.output(), 20, "the new registration's refresh")
    assert time.monotonic() - started < 20
    assert service.refresh_calls == 1
    # Signed in anew (a new refresh token, nothing published): refreshed again.
    register(inst, service)
    keeper.wait_for(lambda: service.refresh_calls == 2, 20, "the changed registration's refresh")
    inst.ctl("oauth", "remove", "--account", ACCOUNT)
    returncode, answers = keeper.ask()
    assert answers[0][0] == 1 and "no registration" in answers[0][1], answers
    assert service.refresh_calls == 2


def test_many_askers_at_once_cause_one_refresh(inst, keeper, service):
    service.expires_in = 100
    register(inst, service)
    keeper.start()
    keeper.wait_for(lambda: service.refresh_calls == 1, 30, "the first refresh")
    # Past the minute in which requests get what the last refresh gave.
    age_last_refresh(inst)
    returncode, answers = keeper.ask(count=8)
    assert returncode == 0 and len(answers) == 8
    assert all(answer == ANSWER_REFRESHED for answer, _ in answers), answers
    assert service.refresh_calls == 2


def mail_site(inst, service, tmp_path, timeout):
    """A mail server that takes the service's tokens for ACCOUNT (sender 2's
    account), and the settings that send to it."""
    controller, handler, port = mail_sink.start_sink(
        folder=str(tmp_path / "mail"), credentials={"notices": NOTICE_PASSWORD},
        check_token=lambda account, token: account == ACCOUNT and token in service.access_tokens)
    inst.settings("--port", str(port), "--use-auth", "1", "--auth-name", "notices",
                  "--auth-pass", NOTICE_PASSWORD, "--smtp-timeout", str(timeout))
    return controller, handler


def deliver(inst, number):
    name = "scan%04d" % number
    job = inst.job(name=name + ".dat", from_="2", to="1", subject="S", body="B")
    return inst.deliver("-F", name + ".tif", job=job, scan=inst.scan_file(name + ".tif", b"II*\x00scan"))


def test_concurrent_mailers_with_a_near_expiry_token_cause_one_refresh(inst, keeper, service, tmp_path):
    # Under two minutes left from the start: every mailer asks the keeper.
    service.expires_in = 100
    controller, handler = mail_site(inst, service, tmp_path, 20)
    try:
        register(inst, service)
        keeper.start()
        keeper.wait_for(lambda: service.refresh_calls == 1, 30, "the first refresh")
        age_last_refresh(inst)
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            results = list(pool.map(lambda n: deliver(inst, n), range(3)))
        assert [r.returncode for r in results] == [0, 0, 0], results
        assert len(handler.wait_for(3)) == 3
        assert service.refresh_calls == 2
        assert keeper.output().count("refresh %s: ok" % ACCOUNT) == 2
    finally:
        controller.stop()


def test_an_asker_that_stops_waiting_does_not_cost_the_rotated_token(inst, keeper, service):
    """The service rotates the refresh token and answers late. Neither SMTP
    TIMEOUT (which every account may write) nor an asker's short wait ends
    the keeper's exchange: the rotated token is stored, and the next refresh
    works. An asker that claims an expiry no token reaches forces at most
    one refresh a minute."""
    service.expires_in = 3600
    service.answer_delay = 3
    inst.settings("--smtp-timeout", "1")
    register(inst, service)
    keeper.start()
    keeper.wait_for(lambda: "refresh %s: ok" % ACCOUNT in keeper.output(), 30, "the first refresh")

    age_last_refresh(inst)
    returncode, answers = keeper.ask(wait=1, expiry=FAR_EXPIRY)
    assert answers[0][0] != ANSWER_REFRESHED, answers
    keeper.wait_for(lambda: service.refresh_calls == 2 and keeper.output().count("refresh %s: ok" % ACCOUNT) == 2,
                    30, "the refresh its asker stopped waiting for")
    returncode, answers = keeper.ask(count=3, expiry=FAR_EXPIRY)
    assert [answer for answer, _ in answers] == [ANSWER_REFRESHED] * 3, answers
    assert service.refresh_calls == 2, "no second refresh within the minute"

    service.answer_delay = 0
    age_last_refresh(inst)
    returncode, answers = keeper.ask(expiry=FAR_EXPIRY)
    assert answers[0][0] == ANSWER_REFRESHED, answers
    assert service.refresh_calls == 3
    assert health(inst, "LastRefreshResult") == 0 and "refused" not in keeper.output()


@pytest.mark.parametrize("change", ["set", "remove"])
def test_oauth_set_or_remove_during_a_refresh(inst, keeper, service, change):
    """The tool waits for the account's turn: the refresh running stores its
    tokens into the registration it read, then the tool replaces it (the
    token given is the one used next) or removes it (nothing comes back)."""
    service.expires_in = 3600
    register(inst, service)
    keeper.start()
    keeper.wait_for(lambda: service.refresh_calls == 1, 30, "the first refresh")
    age_last_refresh(inst)
    service.answer_delay = 4
    given = service.issue_refresh_token("client-new")
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        asked = pool.submit(keeper.ask, 1, 30, FAR_EXPIRY)
        keeper.wait_for(lambda: service.refresh_calls == 2, 20, "the refresh to reach the service")
        if change == "set":
            inst.ctl("oauth", "set", "--account", ACCOUNT, "--client-id", "client-new", "--token-url",
                     service.url("/token"), "--scope", "https://outlook.office.com/SMTP.Send offline_access",
                     "--refresh-token", given)
        else:
            inst.ctl("oauth", "remove", "--account", ACCOUNT)
        asked.result()
    service.answer_delay = 0
    if change == "set":
        keeper.wait_for(lambda: service.refresh_calls == 3, 20, "the new registration's refresh")
        path, form = service.requests[-1]
        assert (form["client_id"], form["refresh_token"]) == ("client-new", given)
        keeper.wait_for(lambda: health(inst, "LastRefreshResult") == 0, 10, "the refresh's health")
        assert "refused" not in keeper.output()
    else:
        time.sleep(2)
        assert key_security(inst, "get", OAUTH_PATH + "\\" + ACCOUNT) == "<no key>"
        assert key_security(inst, "get", OAUTH_PATH + "\\" + ACCOUNT + "\\Secrets") == "<no key>"


def test_the_keeper_holds_the_turns_and_alone_refreshes_once_installed(inst, keeper, service, tmp_path):
    """The keeper makes each registration's refresh turn at start and keeps
    it, so no user takes the name first; with the service installed, a
    mailer that gets no answer does not refresh beside it."""
    service.expires_in = 100            # under two minutes: every mailer asks
    controller, handler = mail_site(inst, service, tmp_path, 10)
    try:
        register(inst, service)
        keeper.start()
        keeper.wait_for(lambda: service.refresh_calls == 1, 30, "the first refresh")
        held, said = hold_mutex(inst, "O:BUD:(A;;GA;;;WD)")
        held.stdin.close()
        assert held.wait(30) == 1, said
        # Its owner and list, read back: SYSTEM and Administrators only.
        found = re.fullmatch(r"found O:BAD:P?((?:\([^)]*\))+)", said)
        assert found, said
        assert all(entry.endswith((";SY", ";BA")) for entry in re.findall(r"\(([^)]*)\)", found.group(1))), said

        keeper.kill()
        created = keeper.sc("create", SERVICE, "binPath=", keeper.exe, "start=", "demand")
        assert created.returncode == 0, created
        keeper.service_created = True
        result = deliver(inst, 1)
        assert result.returncode == 21, result
        assert service.refresh_calls == 1
        log = (inst.path / "Log" / "Tolvex.log").read_text("latin-1")
        assert "so only it refreshes" in log
        # Never started: deleted as it is (sc stop would fail).
        assert keeper.sc("delete", SERVICE).returncode == 0
        keeper.service_created = False
    finally:
        controller.stop()


def test_an_untrusted_oauth_key_made_again_and_again_goes_with_one_event(inst, keeper):
    """A user's OAuth key whose list shuts administrators out is taken over
    and deleted each time; the event log hears of it once."""
    keeper.start(events="warn")
    for attempt in range(4):
        assert key_security(inst, "set", OAUTH_PATH, ADMINS_SHUT_OUT) == "", attempt
        keeper.wait_for(lambda: key_security(inst, "get", OAUTH_PATH) == "<no key>", 20, "the key's deletion")
    assert keeper.output().count("deleted untrusted key HKLM\\" + OAUTH_PATH) == 4
    deleted = [line for line in keeper.error_events("warn") if "deleted it" in line]
    assert len(deleted) == 1, deleted
    assert keeper.error_events() == []


def test_a_squatted_pipe_name_does_not_stall_a_delivery(inst, keeper, service, tmp_path):
    controller, handler = mail_site(inst, service, tmp_path, 30)
    asker = inst.wine.build_dir / "tests" / "support" / "keeper_ask" / "keeper_ask.exe"
    out = tempfile.TemporaryFile()
    squatter = subprocess.Popen([WINE64, str(asker), "--squat", "120"], env=inst.wine.env(),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    try:
        keeper.wait_for(lambda: out.seek(0) == 0 and b"squatting" in out.read(), 30, "the squatter")
        register(inst, service)
        # The mailer does not trust the pipe (its owner is an ordinary user),
        # so it does not wait SMTP TIMEOUT for an answer that never comes: as
        # an administrator (Wine runs everything as one) it refreshes itself.
        started = time.monotonic()
        result = deliver(inst, 1)
        took = time.monotonic() - started
        assert result.returncode == 0, result
        assert took < 15, "the delivery waited %.1f s" % took
        assert service.refresh_calls == 1
        handler.wait_for(1)
        # A keeper started now finds the name held and does not serve.
        started = inst.wine.run([keeper.exe, "-console"], timeout=60)
        assert started.returncode == 1
        assert "cannot serve" in started.stdout and "another program may hold its name" in started.stdout
    finally:
        squatter.kill()
        squatter.wait(30)
        controller.stop()


def test_a_refused_refresh_alerts_the_administrator(inst, keeper, service, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"),
                                                     credentials={"notices": NOTICE_PASSWORD})
    try:
        inst.settings("--port", str(port), "--use-auth", "1", "--auth-name", "notices",
                      "--auth-pass", NOTICE_PASSWORD, "--smtp-timeout", "20")
        register(inst, service, refresh_token="M.R3_revoked-long-ago")
        keeper.start()
        keeper.wait_for(lambda: "alert %s" % ACCOUNT in keeper.output(), 30, "the alert")
        assert "invalid_grant" in keeper.output()
        # Wine's trace cuts long texts in the middle: the start and the end show.
        (event,) = keeper.error_events()
        assert "The OAuth sign-in of the account %s needs attention: the token service refused" % ACCOUNT in event
        (mail,) = handler.wait_for(1)
        assert mail["rcpt_tos"] == ["admin@example.com"]
        text = mail["data"].decode("latin-1")
        assert "OAuth sign-in needs attention" in text
        assert "tolvexctl oauth login --account %s" % ACCOUNT in text
        assert "invalid_grant" in text
        keeper.wait_for(lambda: "needs attention" in (inst.path / "Log" / "Tolvex.log").read_text("latin-1"), 10,
                        "the log record")
        assert health(inst, "LastAlert")
        # A refused sign-in is not asked about again at once, and a request
        # over the pipe is answered with the refusal.
        returncode, answers = keeper.ask()
        assert answers[0][0] == 1 and "invalid_grant" in answers[0][1], answers
        assert keeper.output().count("alert %s" % ACCOUNT) == 1
    finally:
        controller.stop()


def test_runs_as_a_service_with_sc(inst, keeper, service):
    register(inst, service)
    created = keeper.sc("create", SERVICE, "binPath=", keeper.exe, "start=", "auto",
                        "DisplayName=", "Tarnwick Token Keeper")
    assert created.returncode == 0, created
    keeper.service_created = True
    assert keeper.sc("start", SERVICE).returncode == 0

    def state():
        return keeper.sc("query", SERVICE).stdout
    keeper.wait_for(lambda: "RUNNING" in state(), 20, "RUNNING")
    keeper.wait_for(lambda: service.refresh_calls >= 1, 30, "the service's first refresh")
    returncode, answers = keeper.ask()
    assert returncode == 0 and answers[0][0] == ANSWER_REFRESHED
    assert keeper.sc("stop", SERVICE).returncode == 0
    keeper.wait_for(lambda: "STOPPED" in state(), 20, "STOPPED")
    assert keeper.ask()[0] == 1, "no keeper answers once it stopped"

    # Automatic start: Wine starts it with services.exe, i.e. with the first
    # program after the wineserver (the machine) starts.
    env = inst.wine.env()
    run_detached([WINESERVER, "-k"], env, timeout=60)
    run_detached([WINESERVER, "-w"], env, timeout=60)
    run_detached([WINESERVER, "-p"], env, timeout=60)
    keeper.wait_for(lambda: "RUNNING" in state(), 30, "RUNNING after the restart")
    returncode, answers = keeper.ask()
    assert returncode == 0 and answers[0][0] == ANSWER_REFRESHED

    assert keeper.sc("stop", SERVICE).returncode == 0
    assert keeper.sc("delete", SERVICE).returncode == 0
    keeper.service_created = False
    assert "RUNNING" not in state() and "STOPPED" not in state(), "the service is gone"
