"""Check mode ("-D") of the real mailer.exe, started as the delivery utility
starts it: the job's files in the spool folder, one argument text."""
import shutil

import pytest

from helpers import (RESULT_BAD_CHARSET, RESULT_DOMAIN_REFUSED, RESULT_NO_SENDER, RESULT_OK,
                     RESULT_OTHER_FAILURE, RESULT_UNKNOWN_DESTINATION, RESULT_UNKNOWN_SENDER,
                     DEFAULT_DESTINATIONS, DEFAULT_SENDERS)

SENDER = "sender@example.com"
ACCEPT_EXAMPLE_COM = ["--block-no", "1", "--accept-domain", "0=example.com"]
BLOCK_SUBDOMAINS = ["--block-no", "2", "--block-domain", "3=*.example.com"]


def assert_exit(result, code):
    assert result.returncode == code, result
    assert result.stdout.startswith("exit code %d: " % code), result


# id, job fields, settings, expected exit code
CASES = [
    ("valid-addresses", dict(from_name="S", from_=SENDER, to="a@example.com,b@example.org",
                             subject="Hi", body="Body", sig1="--"), [], RESULT_OK),
    ("valid-numbers", dict(from_="2", to="1, 3"), [], RESULT_OK),
    ("no-destinations", dict(from_=SENDER), [], RESULT_OK),
    ("defaults-only", dict(from_=SENDER, to="a@example.com"),
     ["--subject", "Default subject", "--body", "Default body"], RESULT_OK),
    ("no-sender", dict(from_name="Nobody", to="a@example.com"), [], RESULT_NO_SENDER),
    ("blank-sender", dict(from_="  ,x@example.com", to="a@example.com"), [], RESULT_NO_SENDER),
    ("no-sender-wins-over-charset", dict(to="a@example.com", charset=3), [], RESULT_NO_SENDER),
    ("charset-3", dict(from_=SENDER, to="a@example.com", charset=3), [], RESULT_BAD_CHARSET),
    ("charset-2", dict(from_=SENDER, to="a@example.com", charset=2), [], RESULT_OK),
    ("charset-before-sender-number", dict(from_="9", to="a@example.com", charset=7), [],
     RESULT_BAD_CHARSET),
    ("unknown-sender-number", dict(from_="9", to="a@example.com"), [], RESULT_UNKNOWN_SENDER),
    ("sender-beyond-from-num", dict(from_="2", to="a@example.com"), ["--from-num", "1"],
     RESULT_UNKNOWN_SENDER),
    ("sender-with-from-num-0", dict(from_="1"), ["--from-num", "0"], RESULT_UNKNOWN_SENDER),
    ("unknown-destination-number", dict(from_=SENDER, to="a@example.com,99,b@example.org"), [],
     RESULT_UNKNOWN_DESTINATION),
    ("destination-beyond-dest-num", dict(from_=SENDER, to="3"), ["--dest-num", "2"],
     RESULT_UNKNOWN_DESTINATION),
    ("four-digits-is-an-address", dict(from_=SENDER, to="0001"), [], RESULT_OK),
    ("accept-list-refuses", dict(from_=SENDER, to="a@example.org"), ACCEPT_EXAMPLE_COM,
     RESULT_DOMAIN_REFUSED),
    ("accept-list-allows-any-case", dict(from_=SENDER, to="a@EXAMPLE.Com"), ACCEPT_EXAMPLE_COM,
     RESULT_OK),
    ("accept-list-checks-book-address", dict(from_=SENDER, to="1,2"), ACCEPT_EXAMPLE_COM,
     RESULT_DOMAIN_REFUSED),
    ("accept-list-after-trim-and-join",
     dict(from_=SENDER, to=" a@example.com ,\r\n b@example.com"), ACCEPT_EXAMPLE_COM, RESULT_OK),
    ("accept-pattern-keeps-its-blank", dict(from_=SENDER, to="a@example.org"),
     ["--block-no", "1", "--accept-domain", "4=example.com, example.org"],
     RESULT_DOMAIN_REFUSED),
    ("accept-list-empty-refuses", dict(from_=SENDER, to="a@example.com"), ["--block-no", "1"],
     RESULT_DOMAIN_REFUSED),
    ("block-no-3-refuses", dict(from_=SENDER, to="a@example.com"), ["--raw", "BLOCK NO=dword:03000000"],
     RESULT_DOMAIN_REFUSED),
    ("block-list-wildcard-refuses", dict(from_=SENDER, to="a@example.com,b@mail.example.com"),
     BLOCK_SUBDOMAINS, RESULT_DOMAIN_REFUSED),
    ("block-list-wildcard-allows-base", dict(from_=SENDER, to="a@example.com"),
     BLOCK_SUBDOMAINS, RESULT_OK),
    ("first-failing-item-wins-domain", dict(from_=SENDER, to="a@example.org,99"),
     ACCEPT_EXAMPLE_COM, RESULT_DOMAIN_REFUSED),
    ("first-failing-item-wins-number", dict(from_=SENDER, to="99,a@example.org"),
     ACCEPT_EXAMPLE_COM, RESULT_UNKNOWN_DESTINATION),
]


@pytest.mark.parametrize("fields, settings, expected",
                         [pytest.param(f, s, e, id=i) for i, f, s, e in CASES])
def test_check_results(inst, fields, settings, expected):
    if settings:
        inst.settings(*settings)
    fields = dict(fields)
    charset = fields.pop("charset", 0)
    assert_exit(inst.check(inst.job(charset=charset, **fields)), expected)


def test_missing_job_file_gives_no_sender(inst):
    assert_exit(inst.check(job=None), RESULT_NO_SENDER)


@pytest.mark.parametrize("stored, expected", [(5, 6), (254, 255), (255, 0)])
def test_check_steps_mail_count_and_leaves_the_spool_files(inst, stored, expected):
    inst.settings("--mail-count", str(stored))
    job = inst.job(from_=SENDER, to="a@example.com")
    assert_exit(inst.check(job), RESULT_OK)
    assert inst.mail_count() == expected
    assert (inst.spool / "scan.tif").read_bytes() == inst.scan_file("scan_input.bin").read_bytes()
    assert (inst.spool / "scan.dat").read_bytes() == job.read_bytes()


def test_mail_count_starts_from_a_missing_value(inst):
    assert inst.mail_count() is None
    assert_exit(inst.check(inst.job(from_=SENDER)), RESULT_OK)
    assert_exit(inst.check(inst.job(from_=SENDER)), RESULT_OK)
    assert inst.mail_count() == 2


@pytest.mark.parametrize("argument_text", ["-X", "", "F-scan.tif", "-", "-Cscan.tif",
                                           # devices are no job names; notices are 0 to 5
                                           "-FNUL.tif", "-Dcom1", "-FAux", "-E-1", "-E6"])
def test_no_valid_switch_exits_25_and_touches_nothing(inst, argument_text):
    inst.settings("--mail-count", "9")
    shutil.rmtree(inst.spool)
    shutil.rmtree(inst.log_folder)
    assert_exit(inst.deliver(None, argument_text), RESULT_OTHER_FAILURE)
    assert inst.mail_count() == 9
    # Nothing else ran: the folder set-up would have created these again.
    assert not inst.spool.exists() and not inst.log_folder.exists()


@pytest.mark.parametrize("job_fields, expected", [
    (dict(from_=SENDER, to="a@example.com"), RESULT_OK),
    (dict(to="a@example.com"), RESULT_NO_SENDER),
])
def test_lower_case_switch_selects_check_mode(inst, job_fields, expected):
    inst.settings("--mail-count", "1")
    assert_exit(inst.check(inst.job(**job_fields), switch="-d"), expected)
    assert inst.mail_count() == 2
    assert (inst.spool / "scan.dat").exists() and (inst.spool / "scan.tif").exists()


def test_job_file_takes_the_name_up_to_the_first_dot(inst):
    # The delivery utility's rule places the job as scan.dat; a mailer that
    # looked for scan.01.dat would find no sender.
    job = inst.job(from_=SENDER, to="a@example.com")
    assert_exit(inst.check(job, name="scan.01.tif"), RESULT_OK)
    assert (inst.spool / "scan.dat").exists() and (inst.spool / "scan.01.tif").exists()


# ------------------------------------------------------------------ Windows versions

VERSIONS = [
    pytest.param(None, id="default"),
    pytest.param("win98", marks=pytest.mark.wine_env(version="win98"), id="win98"),
    pytest.param("win2k", marks=pytest.mark.wine_env(version="win2k"), id="win2k"),
    pytest.param("winxp", marks=pytest.mark.wine_env(version="winxp"), id="winxp"),
]

def both_book_folders(inst):
    common = inst.wine.common_documents() + "\\Dravelstone\\DeliveryUtility"
    return {"C:\\windows", common}


@pytest.mark.parametrize("version", VERSIONS)
def test_address_books_come_from_the_folder_of_the_windows_version(inst, version):
    right = inst.address_book_folder(version)
    (wrong,) = both_book_folders(inst) - {right}
    job = inst.job(from_="2", to="1,3")
    inst.books(DEFAULT_DESTINATIONS, DEFAULT_SENDERS, folder=right)
    inst.books([], [], folder=wrong)
    assert_exit(inst.check(job), RESULT_OK)
    inst.books([], DEFAULT_SENDERS, folder=right)
    inst.books(DEFAULT_DESTINATIONS, DEFAULT_SENDERS, folder=wrong)
    assert_exit(inst.check(job), RESULT_UNKNOWN_DESTINATION)


@pytest.mark.parametrize("version", VERSIONS)
def test_folders_are_created_by_the_run(inst, version):
    common = inst.wine.unix_path(inst.wine.common_documents())
    shutil.rmtree(common / "Dravelstone", ignore_errors=True)
    shutil.rmtree(inst.log_folder)
    job = inst.job(from_=SENDER, to="a@example.com")
    assert_exit(inst.check(job), RESULT_OK)
    assert inst.log_folder.is_dir()
    books = common / "Dravelstone" / "DeliveryUtility"
    if version in ("win2k", "winxp"):
        # Missing address books are created empty.
        assert (books / "tolvex_d.bin").read_bytes() == b""
        assert (books / "tolvex_s.bin").read_bytes() == b""
    else:
        assert not (common / "Dravelstone").exists()


def test_empty_install_path_reads_no_job(inst):
    # Without InstallPath there is no spool folder, and no job path either:
    # a valid job at the root of the current drive (where "\scan.dat" would
    # point) is not read, so the job has no sender.
    job = inst.job(from_=SENDER, to="a@example.com")
    assert_exit(inst.check(job), RESULT_OK)
    root = inst.wine.drive_c
    (root / "scan.dat").write_bytes(job.read_bytes())
    try:
        inst.settings("--unset", "InstallPath")
        assert_exit(inst.deliver("-D", "scan.tif", cwd=root), RESULT_NO_SENDER)
        assert (root / "scan.dat").read_bytes() == job.read_bytes()
    finally:
        (root / "scan.dat").unlink()


# ------------------------------------------------------------------ system languages

@pytest.mark.parametrize("locale", [
    pytest.param("en", marks=pytest.mark.wine_env(locale="en"), id="en"),
    pytest.param("de", marks=pytest.mark.wine_env(locale="de"), id="de"),
    pytest.param("ja", marks=pytest.mark.wine_env(locale="ja"), id="ja"),
])
def test_each_language_validates_jobs(inst, locale):
    inst.settings("--subject", "Scan", "--body", "Body", "--signature", "Sig")
    assert_exit(inst.check(inst.job(from_="1", to="2")), RESULT_OK)
    assert_exit(inst.check(inst.job(from_name="x", to="2")), RESULT_NO_SENDER)
    assert_exit(inst.check(inst.job(from_="1", to="7")), RESULT_UNKNOWN_DESTINATION)


@pytest.mark.wine_env(locale="ja", version="winxp")
def test_japanese_job_in_a_double_byte_install_folder(inst):
    # The second byte of this character in Shift_JIS is a backslash (0x5C).
    folder = inst.folder + "\u8868"
    try:
        inst.ctl("install", "--install-path", folder)
        assert inst.registry()["InstallPath"][1] == folder.encode("cp932") + b"\0"
        root = inst.wine.unix_path(folder)
        shutil.rmtree(root / "Log")
        job = inst.job(from_name="\u5c71\u7530".encode("cp932"), from_=SENDER,
                       to="a@example.com", subject="\u8868\u984c".encode("cp932"), charset=1)
        assert_exit(inst.check(job), RESULT_OK)
        assert (root / "Log").is_dir()
        assert (root / "Spool" / "scan.dat").read_bytes() == job.read_bytes()
    finally:
        shutil.rmtree(inst.wine.unix_path(folder), ignore_errors=True)
