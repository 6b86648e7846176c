"""The keeper's retry queue end to end under Wine: a scan kept while the
mail route was down goes out once the route is back, exactly once, with
nobody starting the mailer (across the keeper's restart); a 432 4.3.2 answer
is retried; two runs on one job at once send one mail (0 and 26); `queue`
lists a kept job; QUEUE RETRY 0 leaves a job alone. The queue's minute is
one second here (`queue --test-minute 1`, for tests only)."""
import asyncio
import re
import concurrent.futures
import os
import shutil
import socket
import subprocess
import tempfile
import time

import pytest
from aiosmtpd.controller import Controller

import mail_sink
from helpers import WINE64, Installation, Wine
from test_keeper import Keeper, key_security

QUEUE_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\Queue"
RESULT_JOB_BUSY = 26


@pytest.fixture
def keeper(inst, tmp_path):
    made = Keeper(inst, tmp_path)
    inst.ctl("queue", "--test-minute", "1")
    yield made
    made.kill()
    inst.wine.run(["reg", "delete", QUEUE_KEY, "/f"])


SETTINGS_KEY = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility"
SERVICE = "TarnwickTokenKeeper"


def sc_state(wine):
    for line in wine.run(["sc", "query", SERVICE]).stdout.splitlines():
        if line.strip().startswith("STATE"):
            return line.split()[-1]
    return None


def uninstall_unattended(wine):
    log = wine.unix_path(r"C:\windows") / "queue-uninstall.log"
    code = wine.run([r"C:\windows\TarnwickUninst.exe", "-cFiles_Deliv", "-s", r"-logC:\windows\queue-uninstall.log"],
                    timeout=180).returncode
    text = log.read_text("latin-1") if log.exists() else ""
    if log.exists():
        log.unlink()
    return code, text


@pytest.fixture
def installed(wine, tmp_path):
    """The programs installed by setup's unattended mode from the built medium:
    the keeper runs as the service setup made and started."""
    medium = wine.build_dir / "medium"
    if not (medium / "setup.exe").exists():
        pytest.skip("no installation medium in %s" % medium)
    # What an earlier test of this prefix left: setup refuses an installed product.
    wine.run(["reg", "delete", r"HKLM\SOFTWARE\Dravelstone", "/f"])
    folder = "C:\\tolvex_kq_%d" % os.getpid()
    answers = tmp_path / "answers.ini"
    log = tmp_path / "setup.log"
    answers.write_bytes(("[Setup]\r\nLanguage=eng\r\nDestination=%s\r\nGroup=Tarnwick Queue\r\n"
                         "Server=127.0.0.1\r\nAdminName=Admin\r\nAdminAddress=admin@example.com\r\nLog=%s\r\n"
                         % (folder, Wine.windows_path(log))).encode("cp1252"))
    result = wine.run([medium / "setup.exe", "-unattended:" + Wine.windows_path(answers)], timeout=180)
    assert result.returncode == 0, log.read_text("latin-1") if log.exists() else result
    made = Installation(wine, folder, tmp_path)
    made.removed = False
    yield made
    if not made.removed:
        uninstall_unattended(wine)
    if sc_state(wine) is not None:
        wine.run(["sc", "stop", SERVICE])
        wine.run(["sc", "delete", SERVICE])
    wine.run(["reg", "delete", r"HKLM\SOFTWARE\Dravelstone", "/f"])
    shutil.rmtree(wine.unix_path(folder), ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ScriptedHandler(mail_sink.StoringHandler):
    """Answers the end of data with the given replies first (then accepts),
    and holds each message for delay seconds before answering."""

    def __init__(self, folder, replies=(), delay=0):
        super().__init__(folder)
        self.replies = list(replies)
        self.delay = delay
        self.data_seen = 0

    async def handle_DATA(self, server, session, envelope):
        self.data_seen += 1
        if self.delay:
            await asyncio.sleep(self.delay)
        if self.replies:
            return self.replies.pop(0)
        return await super().handle_DATA(server, session, envelope)


def start_server(port, handler):
    controller = Controller(handler, hostname="127.0.0.1", port=port, decode_data=False, enable_SMTPUTF8=False)
    controller.start()
    return controller


def place_job(inst, name):
    """A job file and its scan in the spool folder, as the delivery utility leaves them."""
    job = inst.job(name=name + ".dat", from_="1", to="1", subject="S", body="B")
    shutil.copy(job, inst.spool / (name + ".dat"))
    (inst.spool / (name + ".tif")).write_bytes(b"II*\x00scan " + name.encode())


def deliver_once(inst, name):
    job = inst.job(name=name + ".dat", from_="1", to="1", subject="S", body="B")
    return inst.deliver("-F", name + ".tif", job=job, scan=inst.scan_file(name + ".tif", b"II*\x00scan"))


def outcome_records(inst):
    return sorted(inst.work.glob("TOLVEX_OUTCOME_*.txt"))


def queue_lines(inst):
    result = inst.ctl("queue")
    return [line for line in result.stdout.splitlines() if "\t" in line]


def test_kept_while_the_route_is_down_goes_out_once_it_is_back(inst, keeper, tmp_path):
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "5")
    assert deliver_once(inst, "scan0001").returncode == 21
    (record,) = outcome_records(inst)
    text = record.read_bytes().decode("latin-1")
    assert "JOB=scan0001\r\n" in text and "TRIES=1\r\n" in text and "CODE=21\r\n" in text
    # The name has a part nobody can guess.
    assert len(record.name) == len("TOLVEX_OUTCOME_") + 16 + len(".txt")
    (line,) = queue_lines(inst)
    assert line.startswith("scan0001.tif\t") and "\ttries 1\t" in line and "\tlast 21 " in line, line

    # The route is still down: the keeper retries on its own, and each try counts.
    keeper.start()
    assert "queue: retry runs get a restricted token" in keeper.output()
    keeper.wait_for(lambda: "retry scan0001.tif: ended with 21" in keeper.output(), 60, "a retry")
    keeper.wait_for(lambda: "TRIES=2\r\n" in record.read_bytes().decode("latin-1"), 10, "the second try recorded")
    # Killed, not stopped: what it knew is in the record and the queue key.
    keeper.kill()

    handler = mail_sink.StoringHandler(str(tmp_path / "mail"))
    server = start_server(port, handler)
    try:
        keeper.start()
        keeper.wait_for(lambda: "retry scan0001.tif: ended with 0" in keeper.output(), 60, "the delivery")
        assert len(handler.wait_for(1)) == 1
        assert not (inst.spool / "scan0001.tif").exists() and not (inst.spool / "scan0001.dat").exists()
        assert outcome_records(inst) == []
        time.sleep(3)
        assert len(handler.messages) == 1, "delivered exactly once"
        assert keeper.output().count("retry scan0001.tif: started") == 1
        assert queue_lines(inst) == []
    finally:
        server.stop()


def test_a_432_answer_is_retried_and_delivered_once(inst, keeper, tmp_path):
    port = free_port()
    handler = ScriptedHandler(str(tmp_path / "mail"),
                              replies=["432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded"])
    server = start_server(port, handler)
    try:
        inst.settings("--port", str(port), "--smtp-timeout", "10")
        assert deliver_once(inst, "scan0002").returncode == 22
        (record,) = outcome_records(inst)
        assert "432 4.3.2 STOREDRV.ClientSubmit" in record.read_bytes().decode("latin-1")
        keeper.start()
        keeper.wait_for(lambda: "retry scan0002.tif: ended with 0" in keeper.output(), 60, "the retry")
        assert len(handler.wait_for(1)) == 1
        time.sleep(3)
        assert handler.data_seen == 2 and len(handler.messages) == 1
        assert outcome_records(inst) == []
    finally:
        server.stop()


def test_two_runs_on_one_job_at_once_send_one_mail(inst, tmp_path):
    port = free_port()
    handler = ScriptedHandler(str(tmp_path / "mail"), delay=4)
    server = start_server(port, handler)
    try:
        inst.settings("--port", str(port), "--smtp-timeout", "20")
        shutil.copy(inst.wine.mailer, inst.path / "mailer.exe")
        place_job(inst, "scan0003")
        mailer = inst.folder + "\\mailer.exe"

        def run(delay):
            time.sleep(delay)
            started = time.monotonic()
            result = inst.wine.run([mailer, "-Fscan0003.tif"], timeout=120)
            return result.returncode, time.monotonic() - started
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            first, second = pool.map(run, [0, 1.5])
        assert sorted([first[0], second[0]]) == [0, RESULT_JOB_BUSY], (first, second)
        busy = first if first[0] == RESULT_JOB_BUSY else second
        assert busy[1] < 4, "the second run ended at once"
        assert len(handler.wait_for(1)) == 1
        time.sleep(2)
        assert len(handler.messages) == 1 and handler.data_seen == 1
        # The run that sent deleted the job; the busy one wrote no record.
        assert not (inst.spool / "scan0003.tif").exists()
        assert outcome_records(inst) == []
        log = (inst.log_folder / "Tolvex.log").read_text("latin-1")
        assert log.count("scan0003.tif") == 1, "one log record: the busy run writes none"
    finally:
        server.stop()


def test_queue_retry_0_leaves_a_kept_job_alone(inst, keeper, tmp_path):
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "5", "--queue-retry", "0")
    assert deliver_once(inst, "scan0004").returncode == 21
    handler = mail_sink.StoringHandler(str(tmp_path / "mail"))
    server = start_server(port, handler)
    try:
        keeper.start()
        time.sleep(8)
        assert "retry scan0004.tif" not in keeper.output()
        assert handler.messages == []
        (line,) = queue_lines(inst)
        assert "QUEUE RETRY 0" in line
        # Someone acts: an administrator's retry goes out even so.
        assert "retry asked: scan0004.tif" in inst.ctl("queue", "--retry", "scan0004.tif").stdout
        keeper.wait_for(lambda: "retry scan0004.tif: ended with 0" in keeper.output(), 30, "the asked retry")
        assert len(handler.wait_for(1)) == 1
    finally:
        server.stop()


def test_stopping_and_starting_the_service_keeps_the_queue(inst, keeper, tmp_path):
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "5")
    assert deliver_once(inst, "scan0005").returncode == 21
    (record,) = outcome_records(inst)
    assert keeper.sc("create", "TarnwickTokenKeeper", "binPath=", keeper.exe, "start=", "auto").returncode == 0
    keeper.service_created = True

    def state():
        return keeper.sc("query", "TarnwickTokenKeeper").stdout
    try:
        assert keeper.sc("start", "TarnwickTokenKeeper").returncode == 0
        keeper.wait_for(lambda: "TRIES=2\r\n" in record.read_bytes().decode("latin-1"), 60, "the service's retry")
        assert keeper.sc("stop", "TarnwickTokenKeeper").returncode == 0
        keeper.wait_for(lambda: "STOPPED" in state(), 20, "STOPPED")
        handler = mail_sink.StoringHandler(str(tmp_path / "mail"))
        server = start_server(port, handler)
        try:
            # Stopped: nobody retries, however due the job is.
            time.sleep(5)
            assert handler.messages == [] and (inst.spool / "scan0005.tif").exists()
            assert keeper.sc("start", "TarnwickTokenKeeper").returncode == 0
            assert len(handler.wait_for(1, timeout=60)) == 1
            keeper.wait_for(lambda: not (inst.spool / "scan0005.tif").exists(), 20, "the job's files deleted")
            time.sleep(3)
            assert len(handler.messages) == 1
            assert outcome_records(inst) == []
        finally:
            server.stop()
    finally:
        keeper.sc("stop", "TarnwickTokenKeeper")
        keeper.wait_for(lambda: "RUNNING" not in state(), 20, "the service to stop")
        keeper.sc("delete", "TarnwickTokenKeeper")
        keeper.service_created = False


def test_drop_asks_first_and_takes_the_record_along(inst):
    inst.settings("--port", str(free_port()), "--smtp-timeout", "5")
    assert deliver_once(inst, "scan0006").returncode == 21
    # No answer (stdin is empty): nothing is deleted.
    kept = inst.ctl("queue", "--drop", "scan0006.tif", check=False)
    assert kept.returncode == 1 and "kept: scan0006.tif" in kept.stdout
    assert (inst.spool / "scan0006.tif").exists() and len(outcome_records(inst)) == 1
    assert "dropped: scan0006.tif" in inst.ctl("queue", "--drop", "scan0006", "--yes").stdout
    assert sorted(inst.spool.iterdir()) == [] and outcome_records(inst) == []
    assert "queue: no job waits in the spool folder" in inst.ctl("check", check=False).stdout


def queue_value_names(inst):
    result = inst.wine.run(["reg", "query", QUEUE_KEY])
    return [line.split()[0] + " " + line.split()[1] for line in result.stdout.splitlines()
            if line.startswith("    ") and len(line.split()) > 2]


def test_a_job_given_up_after_queue_days_gets_one_notice(inst, keeper, tmp_path):
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "5", "--queue-days", "5")
    assert deliver_once(inst, "scan0007").returncode == 21
    (record,) = outcome_records(inst)
    text = record.read_bytes().decode("latin-1")
    assert "SENDER=sender1@example.com\r\n" in text, "the run keeps the sender it resolved"
    # Its first try lies six days back.
    first = int(time.time()) - 6 * 86400 - 2 * 3600
    record.write_bytes(re.sub(r"FIRST=\d+", "FIRST=%d" % first, text).encode("latin-1"))

    handler = mail_sink.StoringHandler(str(tmp_path / "mail"))
    server = start_server(port, handler)
    try:
        keeper.start(events="warn")
        keeper.wait_for(lambda: "notice: ended with 0" in keeper.output(), 60, "the notice run")
        (mail,) = handler.wait_for(1)
        assert mail["rcpt_tos"] == ["sender1@example.com", "admin@example.com"]
        assert mail["mail_from"] == "admin@example.com"
        body = mail["data"].decode("latin-1")
        assert "Subject: Scan delivery notice: a scan could not be delivered" in body
        assert "stopped trying" in body, "the text of BODY05"
        assert "Scan: scan0007.tif\r\nWaiting for: 6 days 2 hours\r\n" in body
        assert "Last result: 21 Could not connect to the mail server" in body
        # Given up, not retried, not deleted; the event says so too.
        assert "retry scan0007.tif" not in keeper.output()
        assert (inst.spool / "scan0007.tif").exists() and (inst.spool / "scan0007.dat").exists()
        assert any("scan0007.tif" in line for line in keeper.error_events("warn"))
        log = (inst.log_folder / "Tolvex.log").read_text("latin-1")
        assert "(no longer retried: scan0007.tif, waiting for 6 days 2 hours)" in log
        # Sent: the queue key keeps only that it ended.
        names = queue_value_names(inst)
        assert "Ended scan0007" in names and not any(name.startswith("Notice ") for name in names), names

        # Another pass of the keeper, after its restart, and a notice run by
        # hand send nothing more.
        keeper.kill()
        keeper.start()
        time.sleep(4)
        assert inst.wine.run([inst.folder + "\\mailer.exe", "-E5"], timeout=60).returncode == 0
        time.sleep(1)
        assert len(handler.messages) == 1
        assert "notice: started" not in keeper.output()
    finally:
        server.stop()


def test_values_of_jobs_that_are_gone_are_forgotten(inst, keeper):
    inst.settings("--port", str(free_port()), "--smtp-timeout", "5", "--queue-retry", "0")
    place_job(inst, "scan0008")
    inst.ctl("queue", "--retry", "scan0008.tif")
    for name in ("scan0008", "scan0009"):
        inst.wine.run(["reg", "add", QUEUE_KEY, "/v", "Ended " + name, "/t", "REG_DWORD", "/d", "1", "/f"])
    inst.wine.run(["reg", "add", QUEUE_KEY, "/v", "Retry scan0009", "/t", "REG_DWORD", "/d", "0", "/f"])
    inst.wine.run(["reg", "add", QUEUE_KEY, "/v", "Notice scan0009", "/t", "REG_SZ", "/d", "x", "/f"])
    (inst.spool / "scan0008.tif").unlink()
    (inst.spool / "scan0008.dat").unlink()
    place_job(inst, "scan0010")
    inst.wine.run(["reg", "add", QUEUE_KEY, "/v", "Ended scan0010", "/t", "REG_DWORD", "/d", "1", "/f"])
    keeper.start()
    keeper.wait_for(lambda: "forgot Notice scan0009" in keeper.output(), 30, "the pass")
    names = queue_value_names(inst)
    assert "Ended scan0010" in names, "a job still there keeps its values"
    assert not [name for name in names if "scan0008" in name or "scan0009" in name], names
    assert "TestMinuteSeconds" in " ".join(names)


def test_setup_installed_keeper_delivers_a_job_nobody_started_once_the_route_is_back(installed, tmp_path):
    inst = installed
    assert sc_state(inst.wine) == "RUNNING", "setup started the service"
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "5")
    inst.ctl("queue", "--test-minute", "1")
    # The delivery utility left the job and died before it started the mailer.
    job = inst.job(name="scan0011.dat", from_="sender@example.com", to="alice@example.com", subject="S", body="B")
    shutil.copy(job, inst.spool / "scan0011.dat")
    (inst.spool / "scan0011.tif").write_bytes(b"II*\x00scan 11")
    Keeper.wait_for(lambda: any("CODE=21\r\n" in r.read_bytes().decode("latin-1") for r in outcome_records(inst)),
                    30, "the service's first try while the route is down")

    handler = mail_sink.StoringHandler(str(tmp_path / "mail"))
    server = start_server(port, handler)
    try:
        (mail,) = handler.wait_for(1, timeout=60)
        assert mail["rcpt_tos"] == ["alice@example.com"] and b"scan0011.tif" in mail["data"]
        Keeper.wait_for(lambda: not (inst.spool / "scan0011.tif").exists(), 20, "the job's files deleted")
        time.sleep(3)
        assert len(handler.messages) == 1, "delivered exactly once"
        assert sorted(inst.spool.iterdir()) == [] and outcome_records(inst) == []
    finally:
        server.stop()


def test_removal_after_a_kept_job_takes_the_queue_along(installed):
    inst = installed
    inst.settings("--port", str(free_port()), "--smtp-timeout", "5")
    inst.ctl("queue", "--test-minute", "1")
    place_job(inst, "scan0012")
    Keeper.wait_for(lambda: outcome_records(inst) != [], 60, "the service's try")
    assert inst.wine.run(["reg", "query", QUEUE_KEY]).returncode == 0
    code, log = uninstall_unattended(inst.wine)
    inst.removed = True
    # Unattended, nobody is asked about the unsent scan: the spool folder
    # stays with it (8); everything else of the queue goes.
    assert code == 8, log
    assert "1 unsent scans" in log
    assert sorted(p.name for p in inst.spool.iterdir()) == ["scan0012.dat", "scan0012.tif"]
    assert not inst.work.exists()
    assert inst.wine.run(["reg", "query", QUEUE_KEY]).returncode != 0
    assert inst.wine.run(["reg", "query", SETTINGS_KEY]).returncode != 0
    assert sc_state(inst.wine) is None


def test_only_an_account_that_may_mark_a_notice_sent_sends_it(inst, keeper, tmp_path):
    """The notice run reads nothing but the queue key; an account that may
    not write the key (an ordinary one, played by a list that lets
    Administrators only read) sends nothing, so it cannot send a notice
    again and again."""
    port = free_port()
    inst.settings("--port", str(port), "--smtp-timeout", "5")
    now = int(time.time())
    record = ("TARNWICK JOB OUTCOME 1\r\nJOB=scan0013\r\nSCAN=scan0013.tif\r\nTRIES=9\r\nCODE=22\r\n"
              "TIME=%d\r\nFIRST=%d\r\nREASON=The mail server is temporarily unavailable\r\n"
              "SENDER=sender2@example.com\r\n" % (now, now - 7 * 86400)).encode()
    reg = tmp_path / "notice.reg"
    reg.write_bytes(("REGEDIT4\r\n\r\n[%s]\r\n\"Notice scan0013\"=hex(1):%s\r\n"
                     % ("HKEY_LOCAL_MACHINE" + QUEUE_KEY[4:], ",".join("%02x" % b for b in record + b"\0"))).encode())
    assert inst.wine.run(["regedit", "/S", inst.wine.windows_path(reg)]).returncode == 0
    queue_path = QUEUE_KEY[len("HKLM\\"):]
    trusted = key_security(inst, "get", queue_path)
    handler = mail_sink.StoringHandler(str(tmp_path / "mail"))
    server = start_server(port, handler)
    mailer = inst.folder + "\\mailer.exe"
    try:
        assert key_security(inst, "set", queue_path, "O:BAD:P(A;;KRWDWO;;;BA)(A;;KR;;;SY)(A;;KR;;;WD)") == ""
        assert inst.wine.run([mailer, "-E5"], timeout=60).returncode == 25
        assert key_security(inst, "set", queue_path, trusted) == ""
        assert "Notice scan0013" in queue_value_names(inst)
        time.sleep(1)
        assert handler.messages == []

        assert inst.wine.run([mailer, "-E5"], timeout=60).returncode == 0
        (mail,) = handler.wait_for(1)
        assert mail["rcpt_tos"] == ["sender2@example.com", "admin@example.com"]
        assert b"Waiting for: 7 days 0 hours" in mail["data"]
        assert "Notice scan0013" not in queue_value_names(inst)
        assert inst.wine.run([mailer, "-E5"], timeout=60).returncode == 0
        time.sleep(1)
        assert len(handler.messages) == 1
    finally:
        server.stop()
