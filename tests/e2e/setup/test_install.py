"""The whole installation from the sample medium, read back afterwards: files
with their attributes, registry values with their types, the product keys'
access lists, the uninstall entry, the uninstall list key by key and the
shortcut files. Most runs use the unattended mode (setup.exe
-unattended:<answers>); one walks through the wizard and then delivers a job
with the installed mailer."""
import pathlib
import time
import subprocess
import sys

import pytest

from wizard import IDNO, IDOK, IDYES, NEXT, clean_machine, installed, message_text, reg, unix_of

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "support"))
import mail_sink  # noqa: E402
import guidriver  # noqa: E402  (its folder is on the path: see conftest.py)

DELIVERY_KEY = r"Software\Dravelstone\ScannerLibrary\DeliveryUtility"
COMPONENT_KEY = r"Software\Dravelstone\ZTSOCK32"
UNINSTALL_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TarnwickScanToMail"
from wizard import SHELL_FOLDERS  # noqa: E402
# Reading, setting values and creating sub-keys for every account, full
# control for Administrators only; no Anonymous Logon, no Guests.
PRODUCT_KEY_SDDL = "D:(A;;CCDCLCSWRPRC;;;AU)(A;;KA;;;BA)(A;;CCDCLCSWRPRC;;;BU)(A;;CCDCLCSWRPRC;;;PU)"
SECURITY_KEY_SDDL = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)"
# A Shift_JIS character whose second byte is a backslash (0x95 0x5C).
SJIS_5C = "\u8868"
KEEPER_SERVICE_KEY = r"System\CurrentControlSet\Services\TarnwickTokenKeeper"


# ---------------------------------------------------------------- helpers

def read_ini(path, codec):
    """An INI file as {section: {key: value}}, sections and keys as written."""
    sections, current = {}, None
    if not path.exists():
        return sections
    for line in path.read_bytes().decode(codec).splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif current is not None and "=" in line:
            key, value = line.split("=", 1)
            current[key.strip()] = value.strip()
    return sections


def content_digest(data):
    """64-bit FNV-1a, as 16 hex digits."""
    digest = 0xcbf29ce484222325
    for byte in data:
        digest = ((digest ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % digest


def reg_values(gui, key):
    """{name: (type, data)} of a key under HKLM, as `reg query` lists them."""
    code, text = reg(gui, "query", "HKLM\\" + key)
    if code != 0:
        return None
    values = {}
    for line in text.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def probe(gui, *requests):
    exe = gui.build_dir / "tests" / "support" / "install_probe" / "install_probe.exe"
    out = subprocess.run(["/usr/lib/wine/wine64", str(exe)] + list(requests), env=gui.env(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=60)
    lines = out.stdout.decode(gui.codec, "replace").splitlines()
    assert len(lines) == len(requests), lines
    return [line.split("\t")[1:] for line in lines]


class Machine:
    """What the prefix says about its folders."""

    def __init__(self, gui, version):
        self.gui = gui
        windows = "C:\\windows"
        self.windows = windows
        self.system = windows + "\\system32"
        per_user = version == "win98"
        query = (lambda name: gui.reg_query("HKCU\\" + SHELL_FOLDERS, name)) if per_user else \
            (lambda name: gui.reg_query("HKLM\\" + SHELL_FOLDERS, "Common " + name))
        self.programs = query("Programs")
        self.startup = query("Startup")
        self.documents = gui.reg_query("HKCU\\" + SHELL_FOLDERS, "Personal") if per_user else \
            gui.reg_query("HKLM\\" + SHELL_FOLDERS, "Common Documents")
        self.list_path = unix_of(gui, windows + "\\ZTFList.ini")


def run_unattended(gui, medium, answers, name="answers.ini"):
    """Runs setup.exe -unattended with the answers; returns (exit code, log lines)."""
    log = medium.folder / (name + ".log")
    lines = ["[Setup]"] + ["%s=%s" % item for item in answers.items()]
    lines.append("Log=" + gui.windows_path(log))
    answers_file = medium.folder / name
    answers_file.write_bytes(("\r\n".join(lines) + "\r\n").encode(gui.codec))
    code = gui.run([medium.setup_exe, "-unattended:" + gui.windows_path(answers_file)],
                   timeout=180)
    text = log.read_bytes().decode(gui.codec) if log.exists() else ""
    return code, text.splitlines()


def answers_for(destination, group, language="eng"):
    return {"Language": language, "Destination": destination, "Group": group,
            "Server": "127.0.0.1", "AdminName": "Admin", "AdminAddress": "admin@example.com"}


def expected_list(machine, dest, group, xp, common=True):
    """The uninstall list the sample medium gives, section by section."""
    tools = "%s\\%s\\Tools" % (machine.programs, group)
    formats = tools + "\\Scanner Library Formats.lnk"
    book_folder = machine.documents + "\\Dravelstone\\DeliveryUtility" if xp else machine.windows
    files = [dest + "\\mailer.exe", dest + "\\tarnwick.ini", dest + "\\_Setup.dll",
             dest + "\\readme.txt", machine.windows + "\\TarnwickUninst.exe",
             machine.windows + "\\TarnwickUninst.ini"]
    paths = [dest, machine.windows]
    if xp:
        files += [dest + "\\Log\\xpnotes.txt", dest + "\\TarnwickKeeper.exe"]
        paths.append(dest + "\\Log")
    if book_folder not in paths:
        paths.append(book_folder)
    files += [book_folder + "\\tolvex_d.bin", book_folder + "\\tolvex_s.bin",
              tools + "\\Read Me.lnk", tools + "\\Mail Texts.lnk",
              tools + "\\Uninstall Tarnwick.lnk", machine.startup + "\\Tarnwick Notes.lnk"]
    paths.append(tools)
    numbered = lambda prefix, values: {"%s%02d" % (prefix, i): v for i, v in enumerate(values)}
    want = {
        "Paths_DLL": numbered("PATH", [dest, machine.system, tools]),
        "UNINSTALL_Files_DLL": {"PATH": dest},
        "Files_DLL": numbered("FILE", [machine.system + "\\ztsock32.dll", formats]),
        "Paths_Deliv": numbered("PATH", paths),
        "UNINSTALL_Files_Deliv": {"PATH": dest},
        "Files_Deliv": dict(numbered("FILE", files), REGPATH00=DELIVERY_KEY),
        "Utility": {"DelivUtility": "1"},
        "Extra_Deliv": {"Folder00": dest + "\\log", "Folder01": dest + "\\spool",
                        "Folder02": dest + "\\work"},
        "UnInstKey": {"UnInstKey_Deliv": "TarnwickScanToMail"},
    }
    if xp:
        want["Services_Deliv"] = {"Service00": "TarnwickTokenKeeper", "EventSource00": "Tarnwick Token Keeper"}
    if common:
        want["Paths_Common"] = numbered("PATH", [dest, dest + "\\common", tools])
        want["UNINSTALL_Files_Common"] = {"PATH": dest}
        want["Files_Common"] = dict(numbered("FILE", [dest + "\\tvcommon.dll",
                                                      dest + "\\common\\tvformat.dat", formats]),
                                    REGPATH00=r"Software\Dravelstone\ScannerLibrary")
    return want


def check_installation(gui, medium, machine, dest, group, xp, log):
    source = medium.folder / "program"
    # Files in place, the shared files read-only, the rest normal.
    copied = {dest + "\\mailer.exe": source / "mailer.exe",
              dest + "\\tarnwick.ini": source / "tarnwick.ini",
              dest + "\\_Setup.dll": source / "_Setup.dll",
              dest + "\\readme.txt": source / "eng" / "readme.txt",
              dest + "\\tvcommon.dll": source / "common" / "tvcommon.dll",
              dest + "\\common\\tvformat.dat": source / "common" / "tvformat.dat",
              machine.system + "\\ztsock32.dll": source / "shared" / "ztsock32.dll",
              machine.windows + "\\TarnwickUninst.exe": source / "uninst" / "TarnwickUninst.exe"}
    if xp:
        copied[dest + "\\Log\\xpnotes.txt"] = source / "xp" / "xpnotes.txt"
        copied[dest + "\\TarnwickKeeper.exe"] = source / "TarnwickKeeper.exe"
    # The folders the mailer writes in are made by setup: ordinary users
    # cannot make anything in the installation folder.
    for name in ("Log", "Spool", "Work"):
        assert unix_of(gui, dest + "\\" + name).is_dir(), name
    for target, origin in copied.items():
        assert unix_of(gui, target).read_bytes() == origin.read_bytes(), target
    attributes = dict(zip(copied, (int(a[1], 16) for a in probe(
        gui, *("attr:" + t for t in copied)))))
    for target, value in attributes.items():
        read_only = target.endswith(("tvcommon.dll", "tvformat.dat"))
        assert bool(value & 1) == read_only, (target, hex(value))
    # Log files of the product are recorded, not created.
    assert not unix_of(gui, machine.windows + "\\tolvex_d.bin").exists()

    # Registry values and types.
    delivery = reg_values(gui, DELIVERY_KEY)
    assert delivery == {"SERV": ("REG_SZ", "127.0.0.1"), "ADMIN NAME": ("REG_SZ", "Admin"),
                        "ADMIN ADDR": ("REG_SZ", "admin@example.com"),
                        "InstallPath": ("REG_SZ", dest), "Version": ("REG_SZ", "2.0.0")}
    assert reg_values(gui, COMPONENT_KEY) == {"Version": ("REG_SZ", "2.0.0")}
    assert reg_values(gui, COMPONENT_KEY + "\\Application") == {
        "ScannerUtility": ("REG_DWORD", "0x1")}
    assert reg_values(gui, UNINSTALL_KEY) == {
        "DisplayName": ("REG_SZ", medium.ini("eng/copy_ns.ini").get("UnInstLog", "DispName")),
        "UninstallString": ("REG_SZ", machine.windows + "\\TarnwickUninst.exe -cFiles_Deliv"),
        "DisplayIcon": ("REG_SZ", dest + "\\mailer.exe"),
        "InstallLocation": ("REG_SZ", dest),
        "DisplayVersion": ("REG_SZ", "2.0.0"),
        # What an upgrade compares the mail texts with.
        "MailTextsDigest": ("REG_SZ", content_digest(unix_of(gui, dest + "\\tarnwick.ini").read_bytes()))}
    keys = [COMPONENT_KEY, COMPONENT_KEY + "\\Application", r"Software\Dravelstone",
            r"Software\Dravelstone\ScannerLibrary", DELIVERY_KEY]
    for key, (status, sddl) in zip(keys, probe(gui, *("key:" + k for k in keys))):
        assert (status, sddl) == ("ok", PRODUCT_KEY_SDDL), key
    # The TLS settings' and the OAuth registrations' keys: everybody reads,
    # administrators change.
    assert [list(read) for read in probe(gui, "key:" + DELIVERY_KEY + "\\Security",
                                         "key:" + DELIVERY_KEY + "\\OAuth")] == [["ok", SECURITY_KEY_SDDL]] * 2

    # The uninstall list, key by key.
    listed = read_ini(machine.list_path, gui.codec)
    assert listed == expected_list(machine, dest, group, xp)

    # Access steps on Windows 2000 and later only: the installation folder
    # closed to ordinary users, the data folders open.
    access = [line for line in log if line.startswith("access:")]
    if xp:
        assert access == ["access: Everyone 0x1FFFFF on %s\\tarnwick.ini" % dest,
                          "access: %s: Administrators and SYSTEM change it, Users read and run" % dest,
                          "access: Everyone 0x1FFFFF on %s\\log" % dest,
                          "access: Everyone 0x1FFFFF on %s\\spool" % dest,
                          "access: Everyone 0x1FFFFF on %s\\work" % dest]
    else:
        assert access == []

    # The token keeper service on Windows 2000 and later: its own process,
    # automatic start, LocalSystem, the installed file's quoted path; running.
    if xp:
        check_keeper_service(gui, dest)
    else:
        assert reg_values(gui, KEEPER_SERVICE_KEY) is None


def service_state(gui):
    """The keeper service's state as `sc query` prints it (RUNNING, STOPPED), or None."""
    out = subprocess.run(["/usr/lib/wine/wine64", "sc", "query", "TarnwickTokenKeeper"], env=gui.env(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=60)
    for line in out.stdout.decode(gui.codec, "replace").splitlines():
        if line.strip().startswith("STATE"):
            return line.split()[-1]
    return None


def check_keeper_service(gui, dest):
    config = reg_values(gui, KEEPER_SERVICE_KEY)
    assert config is not None, "no service"
    assert config["ImagePath"] == ("REG_SZ", '"%s\\TarnwickKeeper.exe"' % dest)
    assert config["Start"] == ("REG_DWORD", "0x2")      # automatic
    assert config["Type"] == ("REG_DWORD", "0x10")      # its own process
    assert config["ObjectName"] == ("REG_SZ", "LocalSystem")
    assert config["DisplayName"] == ("REG_SZ", "Tarnwick Token Keeper")
    assert service_state(gui) == "RUNNING"


def run_installed_uninstaller(gui, machine, *arguments):
    log = unix_of(gui, machine.windows + "\\uninstall-test.log")
    code = gui.run([machine.windows + "\\TarnwickUninst.exe", "-cFiles_Deliv", "-s",
                    "-log" + machine.windows + "\\uninstall-test.log"] + list(arguments), timeout=180)
    text = log.read_bytes().decode(gui.codec) if log.exists() else ""
    if log.exists():
        log.unlink()
    return code, text.splitlines()


# ---------------------------------------------------------------- fixtures

@pytest.fixture
def machine(gui, driver, request):
    marker = request.node.get_closest_marker("wine_env")
    version = marker.kwargs.get("version") if marker else None
    clean_machine(gui)
    yield Machine(gui, version)
    clean_machine(gui)


# ---------------------------------------------------------------- unattended runs

@pytest.mark.parametrize("version", [
    pytest.param("winxp", marks=pytest.mark.wine_env(version="winxp")),
    pytest.param("win2k", marks=pytest.mark.wine_env(version="win2k")),
    pytest.param("win98", marks=pytest.mark.wine_env(version="win98")),
])
def test_unattended_installation_read_back(gui, medium, machine, version):
    dest, group = "C:\\TW Install " + version, "TW Group " + version
    code, log = run_unattended(gui, medium, answers_for(dest, group))
    assert code == 0, log
    install = [line for line in log if line.startswith("install: ")][0]
    assert ("osCode %d" % {"winxp": 201, "win2k": 200, "win98": 98}[version]) in install
    check_installation(gui, medium, machine, dest, group, version != "win98", log)
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_installing_twice_adds_no_records_and_an_older_component_stays(gui, medium, machine):
    dest, group = "C:\\TW Twice", "TW Twice"
    assert run_unattended(gui, medium, answers_for(dest, group))[0] == 0
    first = read_ini(machine.list_path, gui.codec)
    # The installed delivery utility would stop the second run (it must be
    # removed first): take its key away, keep files and list; the registered
    # component is newer than the medium's.
    reg(gui, "delete", "HKLM\\" + DELIVERY_KEY, "/f")
    reg(gui, "add", "HKLM\\" + COMPONENT_KEY, "/v", "Version", "/d", "9.0.0", "/f")
    component = unix_of(gui, machine.system + "\\ztsock32.dll")
    component.write_bytes(b"newer component")
    code, log = run_unattended(gui, medium, answers_for(dest, group), name="again.ini")
    assert code == 0, log
    assert read_ini(machine.list_path, gui.codec) == first
    assert component.read_bytes() == b"newer component"
    assert reg_values(gui, COMPONENT_KEY) == {"Version": ("REG_SZ", "2.0.0")}
    assert "skip: [Files_DLL] 2.0.0 is older than the installed 9.0.0" in log
    # The service of the first run runs the same file: kept, and running.
    assert any(line.startswith("kept: service TarnwickTokenKeeper") for line in log), log
    check_keeper_service(gui, dest)
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_token_keeper_service_runs_after_install_and_is_gone_after_uninstall(gui, medium, machine):
    dest, group = "C:\\TW Keeper", "TW Keeper"
    code, log = run_unattended(gui, medium, answers_for(dest, group))
    assert code == 0, log
    assert 'service: TarnwickTokenKeeper (Tarnwick Token Keeper) created: "%s\\TarnwickKeeper.exe", ' \
        "automatic start, LocalSystem" % dest in log
    check_keeper_service(gui, dest)
    # Recorded before the files are listed for removal: a section of its own.
    assert read_ini(machine.list_path, gui.codec)["Services_Deliv"] == {
        "Service00": "TarnwickTokenKeeper", "EventSource00": "Tarnwick Token Keeper"}
    # The service registered its event source with its own program as the message file.
    source_key = r"SYSTEM\CurrentControlSet\Services\EventLog\Application\Tarnwick Token Keeper"
    gui.wait_until(lambda: reg_values(gui, source_key) is not None, timeout=20, what="the event source")
    assert reg_values(gui, source_key)["EventMessageFile"][1].lower() == (dest + "\\TarnwickKeeper.exe").lower()

    code, removal = run_installed_uninstaller(gui, machine)
    assert code == 0, removal
    # Stopped and deleted before any file went.
    service_line = [i for i, line in enumerate(removal) if line.startswith("service TarnwickTokenKeeper")]
    first_file = [i for i, line in enumerate(removal) if line.startswith(("deleted ", "emptied "))]
    assert service_line and first_file and service_line[0] < first_file[0], removal
    assert "stopped and deleted" in removal[service_line[0]]
    assert reg_values(gui, KEEPER_SERVICE_KEY) is None
    assert service_state(gui) is None
    assert reg_values(gui, source_key) is None
    assert not unix_of(gui, dest + "\\TarnwickKeeper.exe").exists()
    assert "Services_Deliv" not in read_ini(machine.list_path, gui.codec)
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_a_service_of_the_name_that_runs_another_program_is_not_taken_over(gui, medium, machine):
    other = machine.system + "\\notepad.exe"
    assert gui.run(["sc", "create", "TarnwickTokenKeeper", "binPath=", other, "start=", "demand"]) == 0
    dest, group = "C:\\TW Foreign", "TW Foreign"
    code, log = run_unattended(gui, medium, answers_for(dest, group))
    assert code == 12, log
    assert any("exists already and runs %s" % other in line for line in log), log
    # Not marked as installed; the foreign service as it was.
    assert "InstallPath" not in reg_values(gui, DELIVERY_KEY)
    assert reg_values(gui, KEEPER_SERVICE_KEY)["ImagePath"] == ("REG_SZ", other)
    # The uninstaller leaves it too: it runs no file of the installation.
    code, removal = run_installed_uninstaller(gui, machine)
    assert any("runs %s, not a file of this installation: left alone" % other in line
               for line in removal), removal
    assert reg_values(gui, KEEPER_SERVICE_KEY)["ImagePath"] == ("REG_SZ", other)
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_list_of_two_files_and_one_shortcut(gui, medium, machine):
    """The delivery utility's part of the list after one installation from a
    script with two files, one shortcut and no log-file entries."""
    script = medium.ini("eng/copy_ns.ini")
    for key in ("file002", "file003", "file004", "file005", "file006"):
        script.set("Files_Deliv_XP", key, None)
    for key in ("file000", "file001"):
        script.set("LogPath_XP", key, None)
    for key in ("Icon001", "Icon002"):
        script.set("ShortCut_Deliv", key, None)
    script.set("StartUp_Deliv", "Icon000", None)
    script.set("ShortCut_File", "SubFolder", None)
    dest, group = r"C:\Prog\Deliv", "TW Scan"
    assert run_unattended(gui, medium, answers_for(dest, group))[0] == 0
    listed = read_ini(machine.list_path, gui.codec)
    group_folder = machine.programs + "\\" + group
    assert listed["Paths_Deliv"] == {"PATH00": dest, "PATH01": group_folder}
    assert listed["UNINSTALL_Files_Deliv"] == {"PATH": dest}
    assert listed["Files_Deliv"] == {"FILE00": dest + "\\mailer.exe", "FILE01": dest + "\\tarnwick.ini",
                                     "FILE02": group_folder + "\\Read Me.lnk",
                                     "REGPATH00": DELIVERY_KEY}
    assert listed["Utility"] == {"DelivUtility": "1"}
    assert listed["Extra_Deliv"] == {"Folder00": dest + "\\log", "Folder01": dest + "\\spool",
                                     "Folder02": dest + "\\work"}
    assert listed["UnInstKey"] == {"UnInstKey_Deliv": "TarnwickScanToMail"}
    clean_machine(gui, [r"C:\Prog"])


@pytest.mark.wine_env(version="winxp")
def test_shortcuts_in_the_group_and_startup_folders(gui, medium, machine):
    dest, group = "C:\\TW Links", "TW Links"
    assert run_unattended(gui, medium, answers_for(dest, group))[0] == 0
    tools = "%s\\%s\\Tools" % (machine.programs, group)
    want = {tools + "\\Read Me.lnk": (dest + "\\readme.txt", ""),
            tools + "\\Mail Texts.lnk": (dest + "\\tarnwick.ini", ""),
            tools + "\\Uninstall Tarnwick.lnk": (machine.windows + "\\TarnwickUninst.exe",
                                                 "-cFiles_Deliv"),
            tools + "\\Scanner Library Formats.lnk": (machine.windows + "\\tvformat.dat", ""),
            machine.startup + "\\Tarnwick Notes.lnk": (dest + "\\readme.txt", "")}
    read = probe(gui, *("lnk:" + path for path in want))
    for (path, (target, arguments)), (status, got_target, got_arguments, _) in zip(want.items(), read):
        assert status == "ok", path
        assert (got_target.lower(), got_arguments) == (target.lower(), arguments), path
    # The SubFolder move leaves nothing directly in the group.
    group_folder = unix_of(gui, machine.programs + "\\" + group)
    assert sorted(p.name for p in group_folder.iterdir()) == ["Tools"]
    clean_machine(gui, [dest])


@pytest.mark.wine_env(locale="ja", version="winxp")
def test_japanese_installation_into_a_folder_with_a_5c_second_byte(gui, medium, machine):
    dest = "C:\\TW " + SJIS_5C + "\\" + SJIS_5C
    assert dest.encode("cp932").count(b"\\") == 4
    group = "TW " + "\u30b0\u30eb\u30fc\u30d7"
    code, log = run_unattended(gui, medium, answers_for(dest, group, "jpn"))
    assert code == 0, log
    source = medium.folder / "program"
    assert unix_of(gui, dest + "\\readme.txt").read_bytes() == \
        (source / "jpn" / "readme.txt").read_bytes()
    listed = read_ini(machine.list_path, gui.codec)
    assert listed["Paths_Deliv"]["PATH00"] == dest
    assert listed["Paths_Deliv"]["PATH02"] == dest + "\\Log"
    assert listed["Files_Deliv"]["FILE06"] == dest + "\\Log\\xpnotes.txt"
    assert listed["Extra_Deliv"] == {"Folder00": dest + "\\log", "Folder01": dest + "\\spool",
                                     "Folder02": dest + "\\work"}
    assert reg_values(gui, DELIVERY_KEY)["InstallPath"] == ("REG_SZ", dest)
    assert unix_of(gui, dest + "\\Log\\xpnotes.txt").exists()
    clean_machine(gui, ["C:\\TW " + SJIS_5C])


@pytest.mark.wine_env(version="winxp")
def test_unattended_exit_codes(gui, medium, machine):
    answers = answers_for("C:\\TW Codes", "TW Codes")
    # Answers the wizard would refuse: nothing is installed.
    for key, value in (("Group", "TW\\Sub"), ("Destination", "C:\\a\\\\b"),
                       ("Server", "s" * 33), ("Language", "..")):
        code, log = run_unattended(gui, medium, dict(answers, **{key: value}))
        assert code == 5, (key, log)
    assert reg_values(gui, DELIVERY_KEY) is None
    # An installed delivery utility: the check's code, nothing changed.
    reg(gui, "add", "HKLM\\" + DELIVERY_KEY, "/v", "Version", "/d", "0.9.0", "/f")
    code, log = run_unattended(gui, medium, answers)
    assert code == 2 and log[-1] == "result: 2 (NEWEST_EXIST)", log
    assert reg_values(gui, DELIVERY_KEY) == {"Version": ("REG_SZ", "0.9.0")}
    assert not unix_of(gui, "C:\\TW Codes").exists()


@pytest.mark.wine_env(version="winxp")
def test_an_oauth_key_a_user_made_first_is_replaced_by_one_of_administrators(gui, medium, machine):
    """A user who makes the OAuth key before setup, with a list of their own,
    must not decide who may register sign-ins: setup makes it anew, owned by
    Administrators, with the admin-only list (read back in this wineserver
    session with key_security)."""
    helper = gui.build_dir / "tests" / "support" / "key_security" / "key_security.exe"
    oauth = DELIVERY_KEY + "\\OAuth"
    assert gui.run([helper, "set", oauth, "O:BUD:(A;;KA;;;WD)"]) == 0
    dest, group = "C:\\TW OAuth Key", "TW OAuth Key"
    code, log = run_unattended(gui, medium, answers_for(dest, group))
    assert code == 0, log
    assert "key security: %s (administrators only; a key of another owner was replaced)" % oauth in log
    out = subprocess.run(["/usr/lib/wine/wine64", str(helper), "get", oauth], env=gui.env(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=60).stdout.decode().strip()
    assert out == "O:BA" + SECURITY_KEY_SDDL, out
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_a_failed_copy_ends_the_run_and_setup_can_run_again(gui, medium, machine):
    dest, group = "C:\\TW Failed", "TW Failed"
    library = medium.folder / "program" / "_Setup.dll"
    saved = library.read_bytes()
    library.unlink()
    code, log = run_unattended(gui, medium, answers_for(dest, group))
    assert code == 8, log
    assert log[-1] == "result: 8 (a file could not be copied)", log
    assert [line for line in log if line.startswith("copy failed")][0].endswith(dest + "\\_Setup.dll")
    # What was copied before is listed for the uninstaller; nothing after it.
    files = list(read_ini(machine.list_path, gui.codec)["Files_Deliv"].values())
    assert files == [dest + "\\mailer.exe", dest + "\\tarnwick.ini"], files
    assert not unix_of(gui, dest + "\\readme.txt").exists()
    # Not marked as installed, no uninstall entry: setup runs again.
    assert reg_values(gui, DELIVERY_KEY) == {"SERV": ("REG_SZ", "127.0.0.1"), "ADMIN NAME": ("REG_SZ", "Admin"),
                                             "ADMIN ADDR": ("REG_SZ", "admin@example.com")}
    assert reg_values(gui, UNINSTALL_KEY) is None
    library.write_bytes(saved)
    code, log = run_unattended(gui, medium, answers_for(dest, group), name="again.ini")
    assert code == 0, log
    assert reg_values(gui, DELIVERY_KEY)["Version"] == ("REG_SZ", "2.0.0")
    assert unix_of(gui, dest + "\\_Setup.dll").read_bytes() == saved
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_a_users_file_and_log_folder_are_kept_and_not_recorded(gui, medium, machine):
    dest, group = "C:\\TW Existing", "TW Existing"
    folder = unix_of(gui, dest)
    (folder / "Log").mkdir(parents=True)
    (folder / "readme.txt").write_bytes(b"the user's read-me")
    (folder / "Log" / "mine.txt").write_bytes(b"the user's log")
    code, log = run_unattended(gui, medium, answers_for(dest, group))
    assert code == 0, log
    assert (folder / "readme.txt").read_bytes() == b"the user's read-me"
    assert "kept: %s\\readme.txt (there already, not installed by setup)" % dest in log
    assert "kept: %s\\log (there already, its files are not recorded)" % dest in log
    listed = read_ini(machine.list_path, gui.codec)
    assert dest + "\\readme.txt" not in listed["Files_Deliv"].values()
    assert dest + "\\mailer.exe" in listed["Files_Deliv"].values()
    # The spool and work folders are setup's; the log folder was there before.
    assert listed["Extra_Deliv"] == {"Folder00": dest + "\\spool", "Folder01": dest + "\\work"}
    assert (folder / "Log" / "mine.txt").read_bytes() == b"the user's log"
    clean_machine(gui, [dest])


# ---------------------------------------------------------------- the wizard

@pytest.mark.wine_env(version="winxp")
def test_wizard_installs_and_the_mailer_delivers(gui, driver, wizard, medium, machine):
    controller, sink, port = mail_sink.start_sink()
    try:
        wizard.start("-l" + wizard.language + " NoLic")
        wizard.wait_main()
        wizard.go_to(3)
        group = "TW Wizard"
        driver.settext(group, window=wizard.pages[3], id=1040)
        wizard.next(expect=5)
        for control, text in ((1010, "127.0.0.1"), (1011, "Wizard Admin"),
                              (1012, "wizard-admin@example.com")):
            driver.settext(text, window=wizard.pages[5], id=control)
        wizard.press(NEXT)
        wizard.wait_page(4, timeout=120000)
        wizard.shot("install_finish")
        wizard.press(NEXT)
        assert driver.wait_exit(wizard.pid, timeout=20000) == 0

        dest = reg_values(gui, DELIVERY_KEY)["InstallPath"][1]
        values = reg_values(gui, DELIVERY_KEY)
        assert values["SERV"] == ("REG_SZ", "127.0.0.1")
        assert values["ADMIN NAME"] == ("REG_SZ", "Wizard Admin")
        assert values["ADMIN ADDR"] == ("REG_SZ", "wizard-admin@example.com")
        listed = read_ini(machine.list_path, gui.codec)
        assert listed == expected_list(machine, dest, group, True)
        assert unix_of(gui, dest + "\\mailer.exe").exists()

        # The installed mailer delivers with the wizard's settings.
        ctl = gui.build_dir / "tools" / "tolvexctl.exe"
        scratch = medium.folder / "job"
        scratch.mkdir()
        (scratch / "scan0001.tif").write_bytes(b"II*\x00wizard scan")
        steps = [["settings", "--port", str(port), "--dest-num", "1", "--from-num", "1",
                  "--log-write", "0"],
                 ["books", "--dest", "1;Archive;archive@example.org",
                  "--sender", "1;Scanner;scanner@example.com"],
                 ["create-log", "--period", "0"],
                 ["job", gui.windows_path(scratch / "scan0001.dat"), "--from", "1", "--to", "1",
                  "--subject", "Scan ", "--body", "See attached."],
                 ["deliver", "--mailer", dest + "\\mailer.exe", "-F", "scan0001.tif",
                  "--scan", gui.windows_path(scratch / "scan0001.tif"),
                  "--job", gui.windows_path(scratch / "scan0001.dat")]]
        for step in steps:
            assert gui.run([ctl] + step, timeout=120) == 0, step
        messages = sink.wait_for(1, timeout=30)
        assert len(messages) == 1
        assert messages[0]["rcpt_tos"] == ["archive@example.org"]
        assert messages[0]["mail_from"] == "scanner@example.com"
        # An error notice goes from and to the administrator the wizard named.
        gui.run([ctl, "deliver", "--mailer", dest + "\\mailer.exe", "-E", "0"], timeout=120)
        messages = sink.wait_for(2, timeout=30)
        assert len(messages) == 2
        assert messages[1]["rcpt_tos"] == ["wizard-admin@example.com"]
        assert messages[1]["mail_from"] == "wizard-admin@example.com"
        assert b"Wizard Admin" in messages[1]["data"]
        clean_machine(gui, [dest])
    finally:
        controller.stop()


def wizard_to_the_copy(wizard, gui, medium, folder_name):
    """Starts the wizard on a medium that proposes <Program Files>\\folder_name
    (emptied first) and presses Next on the settings page; returns that folder."""
    medium.ini(wizard.language + "/copy_ns.ini").set("Directry", "DstDirectry", folder_name)
    dest = gui.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion", "ProgramFilesDir") + \
        "\\" + folder_name
    clean_machine(gui, [dest])
    return dest


def press_install(wizard, server="smtp.example.com"):
    wizard.start("-l" + wizard.language + " NoLic")
    wizard.wait_main()
    wizard.go_to(5)
    wizard.d.settext(window=wizard.pages[5], id=1010, text=server)
    wizard.press(NEXT)


COPY_TEXT, COPY_PROGRESS, COPY_FILE = 1052, 1050, 1051


def copy_dialog(wizard):
    """The copy progress dialog: its caption, bar (position, high end) and file label.
    (The main dialog has the same caption on this page.)"""
    for window in wizard.d.windows(cls="#32770", pid=wizard.pid):
        controls = {c["id"]: c for c in wizard.d.controls(window["hwnd"], fonts=False)["controls"]}
        if COPY_PROGRESS in controls and controls[COPY_PROGRESS]["class"] == "msctls_progress32":
            bar = controls[COPY_PROGRESS]
            return window["text"], (bar["position"], bar["high"]), controls[COPY_FILE]["text"]
    raise AssertionError("no copy progress dialog")


@pytest.mark.wine_env(version="winxp")
def test_wizard_asks_before_it_replaces_a_users_file(gui, driver, wizard, medium, machine):
    dest = wizard_to_the_copy(wizard, gui, medium, "TW Wizard Kept")
    unix_of(gui, dest).mkdir(parents=True)
    unix_of(gui, dest + "\\readme.txt").write_bytes(b"the user's read-me")
    press_install(wizard)
    box, text = wizard.message_box(timeout=120000)
    assert dest + "\\readme.txt" in text, text
    wizard.shot("overwrite_question")
    # While the question waits, the progress dialog names the file before
    # it is copied; its bar covers the whole installation (the shared
    # component, the two common files, the eight product files, two shortcut
    # steps, the records and the service: 15) and stands where the files
    # before readme.txt left it; the caption is the wizard's own.
    caption, (position, high), label = copy_dialog(wizard)
    assert caption == wizard.msg.get("TITLE", "SETUPD")
    assert label == "readme.txt"
    assert (position, high) == (7, 15)
    wizard.answer(box, IDNO)
    wizard.wait_page(4, timeout=120000)
    wizard.press(NEXT)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0
    assert unix_of(gui, dest + "\\readme.txt").read_bytes() == b"the user's read-me"
    files = read_ini(machine.list_path, gui.codec)["Files_Deliv"].values()
    assert dest + "\\readme.txt" not in files and dest + "\\mailer.exe" in files
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_wizard_says_so_when_the_installation_fails_and_shows_no_finish_page(gui, driver, wizard, medium,
                                                                             machine):
    (medium.folder / "program" / "_Setup.dll").unlink()
    dest = wizard_to_the_copy(wizard, gui, medium, "TW Wizard Failed")
    press_install(wizard)
    box, text = wizard.message_box(timeout=120000)
    assert text.startswith("Setup could not finish the installation"), text
    wizard.shot("install_failed")
    wizard.answer(box, IDOK)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0
    values = reg_values(gui, DELIVERY_KEY)
    assert "InstallPath" not in values and "Version" not in values
    assert reg_values(gui, UNINSTALL_KEY) is None
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_wizard_asks_before_it_installs_without_a_mail_server(gui, driver, wizard, medium, machine):
    dest = wizard_to_the_copy(wizard, gui, medium, "TW Wizard No Server")
    press_install(wizard, server="")
    box, text = wizard.message_box()
    assert text == message_text(wizard.msg.get("MessageBox", "EMPTY_SERVER"))
    wizard.shot("empty_server_question")
    # No is the default: Enter answers it, the page stays, nothing is installed.
    driver.key("RETURN", hwnd=box)
    driver.wait_gone(box)
    assert wizard.current_page() == 5
    assert not installed(gui)
    # Yes installs without a server.
    wizard.press(NEXT)
    box, _ = wizard.message_box()
    wizard.answer(box, IDYES)
    wizard.wait_page(4, timeout=120000)
    assert reg_values(gui, DELIVERY_KEY)["SERV"] == ("REG_SZ", "")
    wizard.press(NEXT)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
def test_unattended_installation_without_a_server_warns_in_its_log(gui, medium, machine):
    dest, group = "C:\\TW No Server", "TW No Server"
    answers = answers_for(dest, group)
    answers["Server"] = ""
    code, log = run_unattended(gui, medium, answers)
    assert code == 0, log
    assert [line for line in log if line.startswith("warning:")] == [
        "warning: no mail server (Server= is empty): no scan can be sent until SERV is set "
        "(tolvexctl settings, or the mail configuration program)"]
    clean_machine(gui, [dest])
    code, log = run_unattended(gui, medium, answers_for(dest, group), name="with.ini")
    assert code == 0, log
    assert not [line for line in log if line.startswith("warning:")]
    clean_machine(gui, [dest])


@pytest.mark.wine_env(locale="ja", version="winxp")
def test_japanese_uninstall_speaks_japanese_names_the_unsent_scans_and_what_it_removes(gui, driver, medium,
                                                                                         machine):
    from wizard import Ini
    dest, group = "C:\\TW Japanese", "TW Japanese"
    code, log = run_unattended(gui, medium, answers_for(dest, group, "jpn"))
    assert code == 0, log
    # The Japanese texts went in under the uninstaller's own name.
    installed_texts = unix_of(gui, machine.windows + "\\TarnwickUninst.ini")
    assert installed_texts.read_bytes() == \
        (medium.folder / "program" / "uninst" / "jpn" / "TarnwickUninst.ini").read_bytes()
    # Read now: the removal takes the file away.
    texts = Ini(installed_texts, "cp932")
    removing, complete = texts.get("STATIC", "REMOVING"), texts.get("STATIC", "MSGBOX00")
    done_title = texts.get("TITLE", "MSGBOX")
    assert removing and complete and done_title
    assert texts.get("TITLE", "DIALOG") == "Tarnwick スキャン to メール アンインストーラ"
    # Two jobs wait in the spool folder.
    for name in ("scan0001", "scan0002"):
        for extension in (".tif", ".dat"):
            unix_of(gui, dest + "\\Spool\\" + name + extension).write_bytes(b"job")

    pid = driver.start('"%s\\TarnwickUninst.exe" -cFiles_Deliv' % machine.windows)
    caption = texts.get("TITLE", "DIALOG")
    box = driver.wait_window(cls="#32770", title=caption, pid=pid, timeout=30000)["hwnd"]
    shown = [c["text"] for c in driver.controls(box, fonts=False)["controls"] if c["id"] == 65535]
    unsent = texts.get("STATIC", "UNSENT_SCANS").replace("%d", "2").replace("%s", dest + "\\spool")
    assert shown == [texts.get("STATIC", "DIALOG00_D") + "\n\n" + unsent + "\n\n" +
                     texts.get("STATIC", "DIALOG01")]
    gui.screenshot("japanese_uninstall_question")
    driver.click(window=box, id=IDYES)
    driver.wait_gone(box)

    # The progress dialog says what it removes (read while it waits for the
    # data folders), until the completion message.
    seen, headings, end = set(), set(), time.monotonic() + 60
    while time.monotonic() < end:
        if any(w["text"] == done_title for w in driver.windows(cls="#32770", pid=pid)):
            break
        for window in driver.windows(cls="#32770", pid=pid):
            try:
                controls = {c["id"]: c["text"] for c in driver.controls(window["hwnd"], fonts=False)["controls"]}
            except guidriver.DriverError as failure:
                # The progress dialog may close between the listing and
                # the reading (the completion message follows it).
                if failure.error != "not_found":
                    raise
                continue
            if 1000 in controls and 1002 in controls:
                if controls.get(1001):
                    headings.add(controls[1001])
                if controls[1002]:
                    seen.add(controls[1002])
        time.sleep(0.1)
    assert headings == {removing}
    assert any(item.lower().startswith(dest.lower()) for item in seen), seen
    done = driver.wait_window(cls="#32770", title=done_title, pid=pid, timeout=30000)["hwnd"]
    shown = [c["text"] for c in driver.controls(done, fonts=False)["controls"] if c["id"] == 65535]
    assert shown == [complete]
    driver.click(window=done, id=IDOK)
    assert driver.wait_exit(pid, timeout=30000) == 0
    assert reg_values(gui, KEEPER_SERVICE_KEY) is None
    assert not unix_of(gui, dest).exists()
    clean_machine(gui, [dest])


@pytest.mark.wine_env(version="winxp")
@pytest.mark.parametrize("holder, code, warned", [
    # A user took setup's name first: not another setup; it installs and says so.
    ("O:BUD:(A;;GA;;;WD)", 0, True),
    # Owned by Administrators but open to everybody: not trusted either.
    ("O:BAD:(A;;GA;;;WD)", 0, True),
    # A genuine setup holds it: this one is the second and ends.
    ("O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)", 6, False),
])
def test_only_a_trusted_instance_mutex_stops_a_second_setup(gui, medium, machine, holder, code, warned):
    helper = gui.build_dir / "tests" / "support" / "hold_mutex" / "hold_mutex.exe"
    held = subprocess.Popen(["/usr/lib/wine/wine64", str(helper), "name:SetupD", holder, "120"], env=gui.env(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    dest = "C:\\TW Squatted"
    try:
        assert held.stdout.readline().strip() == b"ready", held.stderr.read()
        result, log = run_unattended(gui, medium, answers_for(dest, "TW Squatted"))
    finally:
        held.stdin.close()
        held.wait(timeout=30)
    assert result == code, log
    warning = [line for line in log if "SetupD is held by an object" in line]
    assert bool(warning) == warned, log
    if code == 6:
        assert not installed(gui)
    clean_machine(gui, [dest])
