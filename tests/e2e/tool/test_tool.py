"""tolvexctl, the stand-in for the delivery utility and its configuration
program: the bytes it writes must be exactly what the mailer reads."""
import datetime
import shutil
import re
import struct

import pytest

from helpers import SETTINGS_KEY, Wine

PASSWORD = "Zq9-secret-Pass"


def scramble_key(wine):
    header = (wine.source_dir / "mailer" / "input" / "scramble_key.h").read_text()
    found = re.search(r"kScrambleKey\[5\]\s*=\s*\{([^}]*)\}", header)
    return bytes(ord(item.strip().strip("'")) for item in found.group(1).split(","))


def scramble(wine, clear):
    key = scramble_key(wine)
    return bytes((byte + key[i % 5]) & 0xFF for i, byte in enumerate(clear))


def assert_usage_error(result, fragment):
    assert result.returncode == 2, result
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("tolvexctl: "), result
    assert fragment in lines[0], result


# ------------------------------------------------------------------ command line

def test_help_is_printed_and_a_missing_command_is_a_usage_error(wine):
    general = wine.ctl("--help").stdout
    assert "Usage: tolvexctl COMMAND" in general
    for command in ("settings", "books", "job", "deliver", "create-log", "install", "trust-ca", "oauth",
                    "check", "batch"):
        assert "\n  %s " % command in general
    assert "Exit codes: 0 done; 1 the operation failed" in general and "2 a bad command line" in general
    # Each command's help is its own, not the whole usage.
    for args, first, absent in ((["settings", "--help"], "Usage: tolvexctl settings", "deliver ("),
                                (["deliver", "-h"], "Usage: tolvexctl deliver", "--smtp-timeout"),
                                (["help", "check"], "Usage: tolvexctl check", "oauth login"),
                                (["oauth", "login", "--help"], "Usage: tolvexctl oauth login", "deliver (")):
        text = wine.ctl(*args).stdout
        assert text.startswith(first) and absent not in text, (args, text)
        assert len(text.splitlines()) < 50
    oauth = wine.ctl("oauth", "--help").stdout
    # The sign-in's needs: the client id, the account the mailer uses, the settings per provider.
    assert "--provider microsoft --client-id ID" in oauth and "Application (client) ID" in oauth
    assert "sender entry's account" in oauth and "AUTHNAME" in oauth
    assert "USEAUTH 1" in oauth and "PORT 587, SMTP SECURITY 1" in oauth and "SMTP SECURITY 2" in oauth
    bare = wine.ctl(check=False)
    assert bare.returncode == 2 and "Usage: tolvexctl" in bare.stderr


@pytest.mark.parametrize("args, fragment", [
    (["frobnicate"], 'unknown command "frobnicate"'),
    (["settings"], "nothing to do"),
    (["settings", "--bogus"], "unknown option --bogus"),
    (["settings", "--port"], "--port needs a value"),
    (["settings", "--port", "65536"], "from 1 to 65535"),
    (["settings", "--port", "0"], "from 1 to 65535"),
    # Values the mailer knows only a few of are refused outside them.
    (["settings", "--use-auth", "5"], "--use-auth: \"5\" is not a number from 0 to 1"),
    (["settings", "--smtp-security", "3"], "from 0 to 2"),
    (["settings", "--smtp-verify", "2"], "from 0 to 1"),
    (["settings", "--smtp-trace", "-1"], "from 0 to 1"),
    (["settings", "--block-no", "3"], "from 0 to 2"),
    (["settings", "--log-write", "4"], "from 0 to 3"),
    (["settings", "--from-num", "-1"], "from 0 to 100"),
    (["settings", "--dest-num", "251"], "from 0 to 250"),
    (["settings", "--port", "25x"], '"25x" is not a number'),
    (["settings", "--mail-count", "256"], "from 0 to 255"),
    (["settings", "--dest-num", "4294967296"], "--dest-num"),
    (["settings", "--smtp-timeout", "-1"], "--smtp-timeout"),
    (["settings", "--accept-domain", "10=example.com"], "I from 0 to 9"),
    (["settings", "--block-domain", "example.com"], "expected I=LIST"),
    (["settings", "--subject-hex", "9"], "hexadecimal byte pairs"),
    (["settings", "--body-hex", "41004200"], "NUL byte"),
    (["settings", "--raw", "PORT=word:1900"], "TYPE must be"),
    (["settings", "--show", "--serv", "x"], "cannot be combined"),
    (["books", "--dest", "1;Alice"], "expected N;name;address"),
    (["books", "--sender", "1;A;a@example.com;account"], "expected N;name;address"),
    (["books", "--dest", "1;" + "n" * 256 + ";a@example.com"], "longer than 255"),
    (["books", "--frob"], "unknown option --frob"),
    (["job"], "output file comes first"),
    (["job", "out.dat", "--charset", "65536"], "from 0 to 65535"),
    (["job", "out.dat", "--sig5", "x"], "unknown option --sig5"),
    (["deliver"], "give one of -F, -D, -E or --args"),
    (["deliver", "-F", "a.tif", "-D", "b.tif"], "give one of"),
    (["deliver", "-E", "2", "--scan", "x.tif"], "go with -F or -D"),
    (["deliver", "-D", "a.tif", "--timeout", "0"], "--timeout"),
    (["deliver", "-D", "..\\up.tif", "--scan", "x.tif"], "would leave the spool folder"),
    (["deliver", "-F", "C:evil.tif", "--job", "x.dat"], "would leave the spool folder"),
    (["deliver", "-F", "..", "--job", "x.dat"], "would leave the spool folder"),
    (["create-log", "--period", "4"], "from 0 to 3"),
    (["batch"], "give at least one command"),
    (["batch", "frob"], '"frob" is not a command'),
    (["batch", "batch", "install"], '"batch" is not a command'),
    (["batch", "settings", "--serv", "x", "--then"], "--then needs a command"),
    (["install"], "--install-path is required"),
    (["books"], "the existing address books stay"),
    (["books", "--empty", "--dest", "1;A;a@example.com"], "--empty goes without"),
    (["oauth", "login", "--account", "a", "--provider", "microsoft"], "Application (client) ID"),
    (["oauth", "login", "--account", "a", "--provider", "microsoft", "--client-id", "c", "--tenant", "bad/tenant"],
     "--tenant \"bad/tenant\" is no tenant"),
    (["oauth", "set", "--account", "a", "--client-id", "c", "--token-url", "http://example.com/token",
      "--scope", "s", "--refresh-token", "r"], "only https:// addresses are taken"),
    (["oauth", "login", "--account", "a", "--client-id", "c", "--device-url", "http://x/d", "--token-url",
      "https://x/t", "--scope", "s"], "--device-url \"http://x/d\" is refused"),
    (["check", "--frob"], "unknown option --frob"),
    (["install", "--install-path", "C:\\" + "p" * 250], "too long"),
])
def test_bad_arguments_exit_2_with_one_line(wine, args, fragment):
    assert_usage_error(wine.ctl(*args, check=False), fragment)


def test_batch_runs_commands_in_order_and_stops_at_the_first_failure(inst):
    result = inst.ctl("batch", "settings", "--serv", "batch.example",
                      "--then", "create-log", "--period", "4",
                      "--then", "settings", "--admin-name", "Late", check=False)
    assert_usage_error(result, "from 0 to 3")
    values = inst.registry()
    assert values["SERV"] == ("REG_SZ", b"batch.example\0")
    assert values["ADMIN NAME"] == ("REG_SZ", b"Administrator\0")
    # An operation that fails ends the batch with 1.
    failed = inst.ctl("batch", "settings", "--serv", "second.example", "--then", "deliver",
                      "-E", "2", "--mailer", "C:\\nowhere\\mailer.exe", "--then",
                      "settings", "--serv", "never.example", check=False)
    assert failed.returncode == 1 and "no mailer" in failed.stderr
    assert inst.registry()["SERV"] == ("REG_SZ", b"second.example\0")


# ------------------------------------------------------------------ settings

def test_every_setting_is_written_with_its_value_name_type_and_bytes(inst, wine):
    inst.settings(
        "--reset", "--install-path", "C:\\Inst", "--mail-count", "200", "--dest-num", "3",
        "--from-num", "100", "--admin-addr", "admin@example.com", "--admin-name", "Adm",
        "--serv", "smtp.example.com", "--port", "587", "--use-auth", "1",
        "--auth-name", "user", "--auth-pass", PASSWORD, "--block-no", "2",
        "--accept-domain", "0=example.com", "--block-domain", "9=*.b.example,c.example",
        "--subject", "Subj", "--body", "Body\r\nline", "--signature", "Sig",
        "--log-write", "3", "--smtp-timeout", "90", "--smtp-security", "1", "--smtp-verify", "0")
    dword = lambda n: struct.pack("<i", n)
    assert inst.registry() == {
        "InstallPath": ("REG_SZ", b"C:\\Inst\0"),
        "MailCount": ("REG_BINARY", b"\xc8"),
        "DEST NUM": ("REG_DWORD", dword(3)),
        "FROM NUM": ("REG_DWORD", dword(100)),
        "ADMIN ADDR": ("REG_SZ", b"admin@example.com\0"),
        "ADMIN NAME": ("REG_SZ", b"Adm\0"),
        "SERV": ("REG_SZ", b"smtp.example.com\0"),
        "PORT": ("REG_BINARY", b"\x4b\x02"),
        "USEAUTH": ("REG_DWORD", dword(1)),
        "AUTHNAME": ("REG_SZ", b"user\0"),
        "AUTHPASS": ("REG_BINARY", None),
        "BLOCK NO": ("REG_DWORD", dword(2)),
        "ACCEPT DOMAIN00": ("REG_SZ", b"example.com\0"),
        "BLOCK DOMAIN09": ("REG_SZ", b"*.b.example,c.example\0"),
        "SUBJECT": ("REG_SZ", b"Subj\0"),
        "BODY": ("REG_SZ", b"Body\r\nline\0"),
        "SIGNATURE": ("REG_SZ", b"Sig\0"),
        "LOG WRITE": ("REG_DWORD", dword(3)),
        "SMTP TIMEOUT": ("REG_DWORD", dword(90)),
        # The TLS settings live in the sub-key only administrators may change.
        "Security\\SMTP SECURITY": ("REG_DWORD", dword(1)),
        "Security\\SMTP VERIFY": ("REG_DWORD", dword(0)),
    }
    # Read back by Wine's own reg tool as well.
    assert wine.reg_query(SETTINGS_KEY, "PORT") == ("REG_BINARY", "4B02")
    assert wine.reg_query(SETTINGS_KEY, "MailCount") == ("REG_BINARY", "C8")
    kind, data = wine.reg_query(SETTINGS_KEY, "AUTHPASS")
    stored = bytes.fromhex(data)
    assert kind == "REG_BINARY"
    assert stored == scramble(wine, PASSWORD.encode()) + b"\0"
    assert PASSWORD.encode() not in stored


def test_show_prints_settings_but_never_the_password(inst):
    inst.settings("--auth-pass", PASSWORD, "--port", "2525", "--subject-hex", "93FA967B")
    shown = inst.ctl("settings", "--show").stdout
    assert "AUTHPASS: (set)\n" in shown.replace("\r\n", "\n")
    assert "PORT: 2525" in shown and 'SUBJECT: "\\x93\\xFA\\x96{"' in shown
    assert "BLOCK DOMAIN09: (missing)" in shown
    hexdump = inst.ctl("settings", "--show", "--hex").stdout
    for text in (shown, hexdump):
        assert PASSWORD not in text
        assert scramble(inst.wine, PASSWORD.encode()).hex().upper() not in text.upper()
    inst.settings("--auth-pass", "")
    assert "AUTHPASS: (empty)" in inst.ctl("settings", "--show").stdout
    # Value names ignore case: a password stored as "authpass" stays hidden too.
    stored = scramble(inst.wine, PASSWORD.encode()).hex()
    inst.settings("--unset", "AUTHPASS", "--raw", "authpass=binary:" + stored + "00")
    hexdump = inst.ctl("settings", "--show", "--hex").stdout
    assert "authpass\tREG_BINARY\t16\t(set)" in hexdump
    assert stored.upper() not in hexdump.upper()


@pytest.mark.parametrize("option, value_name, read_size", [
    ("--install-path", "InstallPath", 260),
    ("--admin-addr", "ADMIN ADDR", 65),
    ("--admin-name", "ADMIN NAME", 33),
    ("--serv", "SERV", 34),
    ("--auth-name", "AUTHNAME", 258),
    ("--subject", "SUBJECT", 1025),
    ("--body", "BODY", 7001),
    ("--signature", "SIGNATURE", 501),
    ("--accept-domain", "ACCEPT DOMAIN05", 65),
])
def test_texts_must_fit_the_read_size_with_their_nul(inst, option, value_name, read_size):
    prefix = "5=" if option == "--accept-domain" else ""
    inst.settings(option, prefix + "x" * (read_size - 1))
    assert inst.registry()[value_name] == ("REG_SZ", b"x" * (read_size - 1) + b"\0")
    refused = inst.ctl("settings", option, prefix + "x" * read_size, check=False)
    assert_usage_error(refused, "too long")
    assert inst.registry()[value_name][1] == b"x" * (read_size - 1) + b"\0"


def test_password_limits_and_unstorable_bytes_never_echo_the_password(inst, tmp_path):
    inst.settings("--auth-pass", "p" * 257)
    too_long = inst.ctl("settings", "--auth-pass", "q" * 258, check=False)
    assert_usage_error(too_long, "too long")
    assert "qqqq" not in too_long.stdout + too_long.stderr
    # A byte that the key would turn into NUL cannot be stored.
    key = scramble_key(inst.wine)
    unstorable = tmp_path / "pass"
    unstorable.write_bytes(b"ab" + bytes([(0x100 - key[2]) & 0xFF]) + b"cd\n")
    refused = inst.ctl("settings", "--auth-pass-file", Wine.windows_path(unstorable),
                       check=False)
    assert_usage_error(refused, "cannot be stored scrambled")
    # From a file, the final line break is not part of the password.
    good = tmp_path / "good"
    good.write_bytes(PASSWORD.encode() + b"\r\n")
    inst.settings("--auth-pass-file", Wine.windows_path(good))
    _, data = inst.wine.reg_query(SETTINGS_KEY, "AUTHPASS")
    assert bytes.fromhex(data) == scramble(inst.wine, PASSWORD.encode()) + b"\0"


def test_reset_unset_raw_and_file_forms(inst, tmp_path):
    body = tmp_path / "body.txt"
    body.write_bytes(b"\x82\xa0\x82\xa2 line\r\n")
    inst.settings("--body-file", Wine.windows_path(body), "--raw", "PORT=binary:19000000",
                  "--raw", "SERV=binary:61626364", "--unset", "LOG WRITE")
    values = inst.registry()
    assert values["BODY"] == ("REG_SZ", b"\x82\xa0\x82\xa2 line\r\n\0")
    assert values["PORT"] == ("REG_BINARY", b"\x19\0\0\0")
    assert values["SERV"] == ("REG_BINARY", b"abcd")
    assert "LOG WRITE" not in values and "InstallPath" in values
    assert "PORT: (4 bytes, does not fit 2)" in inst.ctl("settings", "--show").stdout
    # --reset takes the Security sub-key along; --unset finds a value there.
    inst.settings("--smtp-security", "2", "--smtp-verify", "1")
    inst.settings("--unset", "SMTP VERIFY")
    assert inst.registry()["Security\\SMTP SECURITY"] == ("REG_DWORD", b"\2\0\0\0")
    assert "Security\\SMTP VERIFY" not in inst.registry()
    inst.settings("--reset", "--mail-count", "3")
    assert inst.registry() == {"MailCount": ("REG_BINARY", b"\x03")}
    inst.settings("--reset")
    assert inst.ctl("settings", "--show", "--hex").stdout.strip() == "(no key)"


def test_changes_say_what_they_changed(inst):
    result = inst.settings("--serv", "mail.example.com", "--port", "587", "--auth-pass", PASSWORD,
                           "--smtp-security", "1", "--unset", "BODY", "--unset", "NOSUCH")
    lines = result.stdout.splitlines()
    assert 'set: SERV = "mail.example.com"' in lines and "set: PORT = 587" in lines
    assert "set: AUTHPASS = (set, not shown)" in lines and "set: Security\\SMTP SECURITY = 1" in lines
    assert "not set: NOSUCH" in lines and ("deleted: BODY" in lines or "not set: BODY" in lines)
    assert PASSWORD not in result.stdout + result.stderr
    assert "deleted: the settings key" in inst.settings("--reset", "--serv", "x").stdout


# ------------------------------------------------------------------ address books

def test_books_without_entries_keep_the_existing_books(inst, wine, tmp_path):
    folder = tmp_path / "books"
    folder.mkdir()
    inst.books(["1;Alice;alice@example.com"], ["1;S;s@example.com"], folder=Wine.windows_path(folder))
    refused = inst.ctl("books", "--folder", Wine.windows_path(folder), check=False)
    assert refused.returncode == 2, refused
    assert (folder / "tolvex_d.bin").read_bytes() == b"1;Alice;alice@example.com\n"
    assert (folder / "tolvex_s.bin").read_bytes() == b"1;S;s@example.com\n"
    emptied = inst.ctl("books", "--folder", Wine.windows_path(folder), "--empty")
    assert "(0 entries)" in emptied.stdout
    assert (folder / "tolvex_d.bin").read_bytes() == b"" == (folder / "tolvex_s.bin").read_bytes()


def test_oauth_sign_in_warns_when_no_job_uses_the_account_and_names_an_unreachable_address(inst):
    key = r"HKLM\SOFTWARE\Dravelstone\ScannerLibrary\DeliveryUtility\OAuth"
    common = ["--client-id", "c", "--token-url", "https://127.0.0.1:1/token", "--scope", "s",
              "--refresh-token", "r"]
    try:
        inst.settings("--use-auth", "1")
        unused = inst.ctl("oauth", "set", "--account", "nobody@example.com", *common)
        assert "warning: no sender entry and no AUTHNAME uses the account nobody@example.com" in unused.stdout
        used = inst.ctl("oauth", "set", "--account", "account2", *common)     # sender 2's account
        assert "warning" not in used.stdout, used.stdout
        inst.settings("--use-auth", "0")
        assert "USEAUTH is 0" in inst.ctl("oauth", "set", "--account", "account2", *common).stdout
    finally:
        inst.wine.run(["reg", "delete", key, "/f"])
    # Nothing listens there: the address and the WinHTTP number in words.
    result = inst.ctl("oauth", "login", "--account", "a", "--client-id", "c", "--device-url",
                      "https://127.0.0.1:1/devicecode", "--token-url", "https://127.0.0.1:1/token", "--scope", "s",
                      check=False)
    assert result.returncode == 5, result
    assert "https://127.0.0.1:1/devicecode: " in result.stderr
    assert "no connection could be made" in result.stderr


def test_a_missing_job_names_the_job_file_in_the_log(inst):
    result = inst.ctl("deliver", "-F", "nosuch.tif", check=False)
    assert result.returncode == 25, result
    log = (inst.log_folder / "Tolvex.log").read_bytes().decode("cp1252")
    assert "\\Spool\\nosuch.dat)\r\nATTACH FILE: nosuch.tif(0 bytes)" in log
    assert "STATUS: Unknown error (no job file " in log

def test_books_bytes_line_ends_and_scrambled_passwords(inst, wine, tmp_path):
    folder = tmp_path / "books"
    folder.mkdir()
    result = inst.books(["1;Alice;alice@example.com", "12;Bob B;bob@example.org;x"],
                        ["1;S;s@example.com", "2;T;t@example.com;acct;" + PASSWORD],
                        folder=Wine.windows_path(folder))
    assert (folder / "tolvex_d.bin").read_bytes() == (
        b"1;Alice;alice@example.com\n12;Bob B;bob@example.org;x\n")
    senders = (folder / "tolvex_s.bin").read_bytes()
    assert senders == (b"1;S;s@example.com\n2;T;t@example.com;acct;"
                       + scramble(wine, PASSWORD.encode()) + b"\n")
    assert PASSWORD not in result.stdout + result.stderr
    inst.books(["7;N;n@example.com"], [], crlf=True, folder=Wine.windows_path(folder))
    assert (folder / "tolvex_d.bin").read_bytes() == b"7;N;n@example.com\r\n"
    assert (folder / "tolvex_s.bin").read_bytes() == b""


def test_books_refuse_passwords_that_would_break_the_line(inst, wine):
    key = scramble_key(wine)
    # The byte that the first key byte turns into LF, as a Windows-1252 text.
    breaking = bytes([(0x0A - key[0]) & 0xFF]).decode("cp1252")
    result = inst.ctl("books", "--sender", "1;A;a@example.com;acct;" + breaking + "x",
                      check=False)
    assert_usage_error(result, "cannot be stored scrambled")
    assert breaking not in result.stderr
    line_break = inst.ctl("books", "--dest", "1;A\nB;a@example.com", check=False)
    assert_usage_error(line_break, "line break")


@pytest.mark.parametrize("version", [
    pytest.param(None, id="default"),
    pytest.param("win98", marks=pytest.mark.wine_env(version="win98"), id="win98"),
    pytest.param("win2k", marks=pytest.mark.wine_env(version="win2k"), id="win2k"),
    pytest.param("winxp", marks=pytest.mark.wine_env(version="winxp"), id="winxp"),
])
def test_books_go_to_the_folder_the_mailer_reads(inst, wine, version):
    folder = wine.unix_path(inst.address_book_folder(version))
    for name in ("tolvex_d.bin", "tolvex_s.bin"):
        (folder / name).unlink(missing_ok=True)
    inst.books(["5;Eve;eve@example.com"], ["9;Sam;sam@example.com"])
    assert (folder / "tolvex_d.bin").read_bytes() == b"5;Eve;eve@example.com\n"
    assert (folder / "tolvex_s.bin").read_bytes() == b"9;Sam;sam@example.com\n"


# ------------------------------------------------------------------ job files

def parse_job(data):
    words = struct.unpack_from("<11H", data)

    def field(index):
        offset = words[index]
        return None if offset == 0 else data[offset:data.index(b"\0", offset)]
    return [field(i) for i in range(1, 10)], words[10]


def test_job_file_layout(inst):
    path = inst.job(from_name="Name", from_="a@example.com", to="x@example.com, 1",
                    subject=b"\x93\xfa\x96\x7b", body="Body\r\ntext", sig2="S2", charset=1)
    fields, charset = parse_job(path.read_bytes())
    assert fields == [b"Name", b"a@example.com", b"x@example.com, 1", b"\x93\xfa\x96\x7b",
                      b"Body\r\ntext", None, b"S2", None, None]
    assert charset == 1
    empty = inst.job(name="empty.dat", charset=3)
    assert empty.read_bytes() == b"\0" * 20 + b"\x03\0"
    # An empty text is present (non-zero offset), unlike an absent one.
    fields, _ = parse_job(inst.job(name="e.dat", subject=b"").read_bytes())
    assert fields[3] == b"" and fields[4] is None


def test_job_refuses_fields_beyond_16_bit_offsets(inst, tmp_path):
    body = tmp_path / "body.txt"
    body.write_bytes(b"b" * 66000)
    result = inst.ctl("job", Wine.windows_path(tmp_path / "big.dat"), "--body-file",
                      Wine.windows_path(body), "--sig1", "s", check=False)
    assert_usage_error(result, "beyond offset 65535")
    assert not (tmp_path / "big.dat").exists()


# ------------------------------------------------------------------ deliver, logs, install

def test_deliver_places_scan_and_job_and_passes_the_exit_code(inst, wine):
    job = inst.job(from_="a@example.com")
    scan = inst.scan_file(data=b"scan bytes")
    # Any program serves to see the hand-over; tolvexctl itself exits 2 on
    # the unknown command "-Dscan.01.tif".
    result = inst.ctl("deliver", "-D", "scan.01.tif", "--job", Wine.windows_path(job),
                      "--scan", Wine.windows_path(scan), "--mailer", str(wine.tolvexctl),
                      check=False)
    assert result.returncode == 2, result
    assert "exit code 2: not a result code of the mailer" in result.stdout
    assert (inst.spool / "scan.01.tif").read_bytes() == b"scan bytes"
    assert (inst.spool / "scan.dat").read_bytes() == job.read_bytes()
    missing = inst.ctl("deliver", "-D", "x.tif", "--mailer", "C:\\nowhere\\mailer.exe",
                       check=False)
    assert missing.returncode == 1 and "no mailer" in missing.stderr


def test_create_log_names_each_period_and_keeps_existing_records(inst):
    now = datetime.datetime.now()
    names = {0: "Tolvex.log", 1: "Tolvex%d.log" % ((now.weekday() + 1) % 7),
             2: "Tolvex%02d.log" % now.day, 3: "Tolvex%02d%02d.log" % (now.month, now.day)}
    for period, name in names.items():
        inst.ctl("create-log", "--period", str(period))
        assert (inst.log_folder / name).exists(), name
    (inst.log_folder / "Tolvex.log").write_bytes(b"record\r\n")
    inst.ctl("create-log")          # LOG WRITE 0 from the installation
    assert (inst.log_folder / "Tolvex.log").read_bytes() == b"record\r\n"
    inst.ctl("create-log", "--period", "1", "--all")
    assert all((inst.log_folder / ("Tolvex%d.log" % d)).exists() for d in range(7))


def test_install_creates_folders_texts_and_install_path(inst, wine, tmp_path):
    texts = tmp_path / "texts.ini"
    texts.write_bytes(b"[MAIL]\r\nSUBJECT=Notice\r\n")
    folder = inst.folder + "_second\\deeper"
    try:
        inst.ctl("install", "--install-path", folder + "\\", "--texts", Wine.windows_path(texts))
        root = wine.unix_path(folder)
        assert (root / "Spool").is_dir() and (root / "Log").is_dir() and (root / "Work").is_dir()
        assert (root / "tarnwick.ini").read_bytes() == texts.read_bytes()
        assert inst.registry()["InstallPath"] == ("REG_SZ", folder.encode() + b"\0")
    finally:
        shutil.rmtree(wine.unix_path(inst.folder + "_second"), ignore_errors=True)
