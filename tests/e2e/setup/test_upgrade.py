"""Upgrading an older installation in place. One installation of an older
medium (the built one with a lower [Application] Version and old program
files) is configured as a site would, then taken through the refusal of the
same version, two failed upgrades that must leave it exactly as it was, the
upgrade itself and the removal. Another answers the wizard's upgrade
question in both languages, and one upgrades while a mailer run is busy."""
import pathlib
import shutil
import socket
import subprocess
import threading
import sys

import pytest

from wizard import IDNO, IDYES, NEXT, Ini, Medium, clean_machine, message_text, reg, unix_of
from test_install import (COMPONENT_KEY, DELIVERY_KEY, UNINSTALL_KEY, Machine, answers_for, probe,  # noqa: F401
                          read_ini, reg_values, run_installed_uninstaller, run_unattended, service_state,
                          machine)

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "support"))
import mail_sink  # noqa: E402

OLD, NEW = "1.5.0", "2.0.0"
ACCOUNT = "scanner@example.com"
OAUTH_KEY = DELIVERY_KEY + "\\OAuth"
SETTINGS_KEYS = [DELIVERY_KEY, DELIVERY_KEY + "\\Security", OAUTH_KEY, OAUTH_KEY + "\\" + ACCOUNT,
                 OAUTH_KEY + "\\" + ACCOUNT + "\\Secrets"]
# What the running keeper itself writes into a registration while it tries
# to refresh it: not the upgrade's to keep still.
KEEPER_BOOKKEEPING = ('"LastRefreshTime"', '"LastRefreshResult"', '"LastRefreshError"', '"LastAlert"',
                      '"AccessToken"', '"AccessTokenExpires"', '"AccessTokenIssued"')
# The program files whose old and new builds differ (an overlay at the end
# of each old program), and the texts the site edits.
PROGRAMS = ["mailer.exe", "TarnwickKeeper.exe", "readme.txt"]


def older_medium(built_medium, folder, codec):
    old = Medium(built_medium, folder, codec)
    for language, script_codec in (("eng", "cp1252"), ("jpn", "cp932")):
        Ini(old.folder / language / "copy_ns.ini", script_codec).set("Application", "Version", OLD)
    for name in ("mailer.exe", "TarnwickKeeper.exe", "eng/readme.txt"):
        with open(old.folder / "program" / name, "ab") as program:
            program.write(b"\r\nbuilt as " + OLD.encode() + b"\r\n")
    return old


def exported(gui, key, folder):
    """The key with everything below it as `reg export` writes it, in lines;
    the keeper's bookkeeping values left out."""
    target = folder / "export.reg"
    if target.exists():
        target.unlink()
    assert gui.run(["reg", "export", "HKLM\\" + key, gui.windows_path(target), "/y"]) == 0, key
    lines = target.read_bytes().decode("utf-16").splitlines()
    return [line for line in lines if not line.startswith(KEEPER_BOOKKEEPING)]


def without_version(lines):
    """An export of the settings key without the settings key's own Version."""
    kept, section = [], None
    for line in lines:
        if line.startswith("["):
            section = line
        if not (section and section.lower().endswith("deliveryutility]") and line.startswith('"Version"=')):
            kept.append(line)
    return kept


def tree(gui, windows_folder):
    root = unix_of(gui, windows_folder)
    if not root.exists():
        return None
    return {str(path.relative_to(root)): path.read_bytes() for path in sorted(root.rglob("*")) if path.is_file()}


def state(gui, machine, dest, group, folder):
    """Everything of the installation that an upgrade may touch."""
    single = [machine.list_path, unix_of(gui, machine.windows + "\\TarnwickUninst.exe"),
              unix_of(gui, machine.windows + "\\TarnwickUninst.ini"),
              unix_of(gui, machine.system + "\\ztsock32.dll")]
    return {
        "folder": tree(gui, dest),
        "books": tree(gui, machine.documents + "\\Dravelstone"),
        "group": tree(gui, machine.programs + "\\" + group),
        "startup": tree(gui, machine.startup),
        "files": {str(path): path.read_bytes() for path in single},
        "company": exported(gui, r"Software\Dravelstone", folder),
        "entry": exported(gui, UNINSTALL_KEY, folder),
        "lists": probe(gui, *("key:" + key for key in SETTINGS_KEYS)),
        "keeper": service_state(gui),
    }


def free_port():
    with socket.socket() as probe_socket:
        probe_socket.bind(("127.0.0.1", 0))
        return probe_socket.getsockname()[1]


def configure(gui, dest, scratch):
    """What a site does over months: settings, TLS settings, an OAuth
    registration, books, edited mail texts, a delivery that failed (its log
    record, and its scan waiting in the spool folder)."""
    ctl = gui.build_dir / "tools" / "tolvexctl.exe"
    scratch.mkdir()
    (scratch / "scan0001.tif").write_bytes(b"II*\x00waiting scan")
    steps = [["settings", "--port", str(free_port()), "--dest-num", "1", "--from-num", "1", "--log-write", "0",
              "--smtp-security", "0", "--smtp-verify", "0"],
             ["oauth", "set", "--account", ACCOUNT, "--client-id", "site-client", "--scope", "mail.send",
              "--token-url", "https://127.0.0.1:9/token", "--refresh-token", "site-refresh-token"],
             ["books", "--dest", "1;Archive;archive@example.org", "--sender", "1;Scanner;" + ACCOUNT],
             ["create-log", "--period", "0"],
             ["job", gui.windows_path(scratch / "scan0001.dat"), "--from", "1", "--to", "1",
              "--subject", "Waiting", "--body", "Sent after the upgrade."]]
    for step in steps:
        assert gui.run([ctl] + step, timeout=120) == 0, step
    texts = unix_of(gui, dest + "\\tarnwick.ini")
    texts.write_bytes(texts.read_bytes() + b"\r\n; the site's own subject lines\r\n")
    # Nothing listens on the port: the scan waits in the spool folder.
    assert gui.run([ctl, "deliver", "--mailer", dest + "\\mailer.exe", "-F", "scan0001.tif",
                    "--scan", gui.windows_path(scratch / "scan0001.tif"),
                    "--job", gui.windows_path(scratch / "scan0001.dat")], timeout=120) != 0
    spool = unix_of(gui, dest + "\\Spool")
    assert sorted(p.name for p in spool.iterdir()) == ["scan0001.dat", "scan0001.tif"]
    # Its delivery record.
    assert b"scan0001.tif" in unix_of(gui, dest + "\\Log\\Tolvex.log").read_bytes()
    return ctl


def upgrade(gui, medium, name, **answers):
    return run_unattended(gui, medium, dict({"Language": "eng", "Upgrade": "yes"}, **answers), name=name)


@pytest.mark.wine_env(version="winxp")
def test_upgrade_keeps_the_site_and_a_failed_one_restores_it_whole(gui, medium, built_medium, machine,
                                                                    tmp_path):
    dest, group = "C:\\TW Upgrade", "TW Upgrade"
    # Saved copies of an earlier run that was killed are not this one's.
    for stale in unix_of(gui, machine.windows).glob("TarnwickUpgrade.*"):
        shutil.rmtree(stale)
    old = older_medium(built_medium, tmp_path / "old", gui.codec)
    code, log = run_unattended(gui, old, answers_for(dest, group))
    assert code == 0, log
    ctl = configure(gui, dest, tmp_path / "job")
    before = state(gui, machine, dest, group, tmp_path)
    assert before["keeper"] == "RUNNING"

    # The same version again: refused as always, also when it asks to upgrade.
    code, log = upgrade(gui, old, "same.ini")
    assert code == 2 and log[-1] == "result: 2 (NEWEST_EXIST)", log
    # An older installation without Upgrade=yes: refused too.
    code, log = run_unattended(gui, medium, answers_for(dest, group), name="no-upgrade.ini")
    assert code == 2 and "unattended: Tarnwick %s is installed; Upgrade=yes upgrades it" % OLD in log, log
    assert state(gui, machine, dest, group, tmp_path) == before

    # A program file held open without sharing: nothing can be saved, the
    # upgrade fails at once and leaves the installation as it was.
    holder_exe = gui.build_dir / "tests" / "support" / "hold_file" / "hold_file.exe"
    holder = subprocess.Popen(["/usr/lib/wine/wine64", str(holder_exe), dest + "\\readme.txt", "120"],
                              env=gui.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline().strip() == b"ready"
        code, log = upgrade(gui, medium, "held.ini")
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)
    assert code == 8 and log[-1] == "result: 8 (a file could not be copied)", log
    assert any(line.startswith("upgrade: %s\\readme.txt cannot be saved" % dest) for line in log), log
    assert "upgrade: nothing was changed" in log
    assert "upgrade: stopped (failure 1); the installed version %s is restored" % OLD in log
    assert not any(line.startswith(("not restored", "restored: C:")) for line in log), log
    assert state(gui, machine, dest, group, tmp_path) == before

    # A keeper that does not start, after every file was replaced: all of it
    # is put back, and the old keeper runs again.
    broken = Medium(medium.folder, tmp_path / "broken", gui.codec)
    (broken.folder / "program" / "TarnwickKeeper.exe").write_bytes(b"MZ no program")
    code, log = upgrade(gui, broken, "broken.ini")
    assert code == 12, log
    assert "copy: %s -> %s\\mailer.exe" % (gui.windows_path(broken.folder / "program" / "mailer.exe"), dest) \
        in log, log
    restored = [line for line in log if line.startswith("restored: ")]
    assert "restored: %s\\mailer.exe" % dest in restored, log
    assert "restored: HKLM\\" + UNINSTALL_KEY in restored, log
    assert "restored: service TarnwickTokenKeeper runs %s\\TarnwickKeeper.exe" % dest in restored, log
    assert not any(line.startswith("not restored") for line in log), log
    assert state(gui, machine, dest, group, tmp_path) == before
    assert not list(unix_of(gui, machine.windows).glob("TarnwickUpgrade.*"))

    # The upgrade.
    code, log = upgrade(gui, medium, "upgrade.ini")
    assert code == 0 and log[-1] == "result: 0 (upgraded)", log
    after = state(gui, machine, dest, group, tmp_path)
    # Kept byte for byte: the settings with their sub-keys and lists (only
    # Version moves on), the books, the data folders, the edited texts.
    assert without_version(after["company"]) != after["company"]
    assert without_version(after["company"]) == without_version(before["company"])
    assert after["lists"] == before["lists"]
    assert after["books"] == before["books"]
    data = lambda files: {k: v for k, v in files.items()  # noqa: E731
                          if k.startswith(("Log/", "Spool/", "Work/")) and k != "Log/xpnotes.txt"}
    assert data(after["folder"]) == data(before["folder"])
    assert "Spool/scan0001.tif" in data(after["folder"])
    assert after["folder"]["tarnwick.ini"] == before["folder"]["tarnwick.ini"]
    program = medium.folder / "program"
    assert after["folder"]["tarnwick.ini.new"] == (program / "tarnwick.ini").read_bytes()
    assert "kept: %s\\tarnwick.ini (changed since it was installed); the medium's copy is " \
        "%s\\tarnwick.ini.new" % (dest, dest) in log
    # Replaced: the programs, the version, the uninstall entry.
    for name, source in (("mailer.exe", "mailer.exe"), ("TarnwickKeeper.exe", "TarnwickKeeper.exe"),
                         ("readme.txt", "eng/readme.txt")):
        assert after["folder"][name] == (program / source).read_bytes(), name
        assert after["folder"][name] != before["folder"][name], name
    # The shortcuts are made anew, none kept as a stranger's.
    assert not [line for line in log if line.startswith("kept:") and line.endswith(".lnk (there already, "
                                                                                      "not made by setup)")], log
    assert sorted(after["group"]) == sorted(before["group"]) and after["group"]
    assert reg_values(gui, DELIVERY_KEY)["Version"] == ("REG_SZ", NEW)
    entry = reg_values(gui, UNINSTALL_KEY)
    assert entry["DisplayVersion"] == ("REG_SZ", NEW)
    assert entry["InstallLocation"] == ("REG_SZ", dest)
    assert any(line.startswith("service: TarnwickTokenKeeper runs") for line in log), log
    assert after["keeper"] == "RUNNING"
    # One entry, each record once, the new file listed.
    code, listing = reg(gui, "query", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall")
    assert listing.count("TarnwickScanToMail") == 1
    listed = read_ini(machine.list_path, gui.codec)
    for section, values in listed.items():
        assert len(set(v.lower() for v in values.values())) == len(values), (section, values)
    assert dest + "\\tarnwick.ini.new" in listed["Files_Deliv"].values()

    # The waiting scan goes out with the kept settings and books.
    controller, sink, port = mail_sink.start_sink()
    try:
        assert gui.run([ctl, "settings", "--port", str(port)]) == 0
        assert gui.run([ctl, "deliver", "--mailer", dest + "\\mailer.exe", "-F", "scan0001.tif"],
                       timeout=120) == 0
        (mail,) = sink.wait_for(1, timeout=30)
        assert mail["rcpt_tos"] == ["archive@example.org"]
        assert mail["mail_from"] == ACCOUNT
    finally:
        controller.stop()

    # The removal takes the upgraded product whole.
    code, removal = run_installed_uninstaller(gui, machine)
    assert code == 0, removal
    assert not unix_of(gui, dest).exists()
    assert reg_values(gui, DELIVERY_KEY) is None and reg_values(gui, UNINSTALL_KEY) is None
    assert service_state(gui) is None
    assert not machine.list_path.exists() or "Files_Deliv" not in read_ini(machine.list_path, gui.codec)
    assert tree(gui, machine.programs + "\\" + group) is None
    assert not tree(gui, machine.documents + "\\Dravelstone")
    assert not unix_of(gui, machine.windows + "\\TarnwickUninst.ini").exists()
    clean_machine(gui, [dest])


@pytest.mark.parametrize("locale", [
    pytest.param("en", marks=pytest.mark.wine_env(version="winxp")),
    pytest.param("ja", marks=pytest.mark.wine_env(locale="ja", version="winxp")),
])
def test_wizard_asks_before_it_upgrades_and_keeps_the_installed_choices(gui, driver, wizard, medium, built_medium,
                                                                        machine, tmp_path, locale):
    dest, group = "C:\\TW Wizard Upgrade", "TW Wizard Upgrade"
    old = older_medium(built_medium, tmp_path / "old", gui.codec)
    assert run_unattended(gui, old, answers_for(dest, group, wizard.language))[0] == 0
    links = lambda: sorted(tree(gui, machine.programs + "\\" + group))  # noqa: E731
    installed_links = links()
    assert len(installed_links) == 4
    question = message_text(wizard.msg.get("MessageBox", "UPGRADE_OFFER")).replace("%1", OLD).replace("%2", NEW)

    # No: setup ends as for an installed version that is not older.
    wizard.start("-l" + wizard.language + " NoLic")
    box, text = wizard.message_box(timeout=30000)
    assert text == question
    wizard.answer(box, IDNO)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0
    assert reg_values(gui, DELIVERY_KEY)["Version"] == ("REG_SZ", OLD)

    # Yes: no folder, group or settings page; the copy, then the finish page.
    wizard.start("-l" + wizard.language + " NoLic")
    wizard.wait_main()
    box, text = wizard.message_box(timeout=30000)
    wizard.shot("upgrade_question")
    wizard.answer(box, IDYES)
    wizard.wait_page(4, timeout=120000)
    wizard.press(NEXT)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0
    values = reg_values(gui, DELIVERY_KEY)
    assert values["Version"] == ("REG_SZ", NEW)
    assert (values["InstallPath"], values["SERV"]) == (("REG_SZ", dest), ("REG_SZ", "127.0.0.1"))
    program = medium.folder / "program"
    assert unix_of(gui, dest + "\\mailer.exe").read_bytes() == (program / "mailer.exe").read_bytes()
    # The shortcuts are made again in the installed group.
    assert links() == installed_links
    assert reg_values(gui, UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", NEW)
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_upgrade_waits_for_a_running_mailer_run(gui, medium, built_medium, machine, tmp_path):
    dest, group = "C:\\TW Busy", "TW Busy"
    old = older_medium(built_medium, tmp_path / "old", gui.codec)
    assert run_unattended(gui, old, answers_for(dest, group))[0] == 0
    # A server that takes the connection and says nothing for a while: the
    # mailer run lasts until it closes.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    ctl = gui.build_dir / "tools" / "tolvexctl.exe"
    scratch = tmp_path / "job"
    scratch.mkdir()
    (scratch / "scan0001.tif").write_bytes(b"II*\x00busy scan")
    for step in (["settings", "--port", str(server.getsockname()[1]), "--dest-num", "1", "--from-num", "1"],
                 ["books", "--dest", "1;Archive;archive@example.org", "--sender", "1;Scanner;" + ACCOUNT],
                 ["job", gui.windows_path(scratch / "scan0001.dat"), "--from", "1", "--to", "1"]):
        assert gui.run([ctl] + step) == 0, step
    run = subprocess.Popen(["/usr/lib/wine/wine64", str(ctl), "deliver", "--mailer", dest + "\\mailer.exe",
                            "-F", "scan0001.tif", "--scan", gui.windows_path(scratch / "scan0001.tif"),
                            "--job", gui.windows_path(scratch / "scan0001.dat")], env=gui.env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        server.settimeout(60)
        connection, _ = server.accept()
        # Closed a few seconds into the upgrade's wait.
        closer = threading.Timer(6.0, connection.close)
        closer.start()
        code, log = upgrade(gui, medium, "busy.ini")
        closer.join()
    finally:
        run.wait(timeout=120)
        server.close()
    assert code == 0, log
    waiting = log.index("upgrade: waiting for 1 run(s) of %s\\mailer.exe to end" % dest)
    assert waiting < log.index("upgrade: saved the registry records"), log
    new_mailer = (medium.folder / "program" / "mailer.exe").read_bytes()
    assert unix_of(gui, dest + "\\mailer.exe").read_bytes() == new_mailer
    clean_machine(gui, [dest])
