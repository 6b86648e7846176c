"""The shortcuts under Wine with a Program Manager service answering (the GUI
session's desktop process provides it): setup's conversation as it is, and
CreateShortcuts, whose shortcut files must lie exactly at the paths the
uninstall list records, with their targets, arguments and working folders,
and nowhere else. (Without any service answering: the unit test
shortcuts_win32 in the headless test prefix.)

shortcut_tool (tests/support/shortcut_tool) runs setup's own code and reads
the shortcut files back through the shell link interface."""
import subprocess
import tempfile

import pytest

from conftest import BUILD_DIR
from gui_session import WINE64

TOOL = BUILD_DIR / "tests" / "support" / "shortcut_tool" / "shortcut_tool.exe"
SHELL_FOLDERS = {0: r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders",
                 1: r"HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"}
GROUP = "GT Shortcuts"


def tool(gui, *args):
    """Runs shortcut_tool; its output through a file (no pipe of ours for
    whatever Wine starts meanwhile to inherit)."""
    if not TOOL.exists():
        pytest.fail("%s is missing: build the shortcut_tool target" % TOOL)
    with tempfile.TemporaryFile() as out:
        code = subprocess.run([WINE64, str(TOOL)] + [str(a) for a in args], env=gui.env(),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                              timeout=120).returncode
        out.seek(0)
        return code, out.read().decode(gui.codec).replace("\r\n", "\n")


def read_links(gui, *paths):
    """{path: (target, arguments, working folder)} as the shell link interface reads them."""
    _, text = tool(gui, "read", *paths)
    links = {}
    for line in text.splitlines():
        path, target, arguments, folder = line.split("\t")
        links[path] = None if target == "-" else (target, arguments, folder)
    return links


def shell_folder(gui, value, common):
    return gui.reg_query(SHELL_FOLDERS[common], value)


def unix(gui, windows_path):
    from test_wizard import unix_of
    return unix_of(gui, windows_path)


def close_group_windows(driver):
    """The service shows each group in a window of Wine's explorer; close them."""
    for cls in ("ExplorerWClass", "ExploreWClass", "CabinetWClass"):
        for window in driver.windows(cls=cls, visible=True):
            driver.request("close", hwnd=window["hwnd"], check=False)


@pytest.fixture
def places(gui, driver, tmp_path):
    """A destination with the program, the group folders of both program menus
    cleaned before and after, and the script path."""
    destination = gui.drive_c / "GT Shortcut Dest"
    destination.mkdir(exist_ok=True)
    (destination / "mailer.exe").write_bytes(b"MZ")
    folders = {}
    for common in (0, 1):
        folders[("Programs", common)] = shell_folder(gui, ("Programs", "Common Programs")[common], common)
        folders[("Startup", common)] = shell_folder(gui, ("Startup", "Common Startup")[common], common)

    def clean():
        import shutil
        for common in (0, 1):
            shutil.rmtree(unix(gui, folders[("Programs", common)] + "\\" + GROUP), ignore_errors=True)
            for name in ("GT Start.lnk",):
                path = unix(gui, folders[("Startup", common)] + "\\" + name)
                if path.exists():
                    path.unlink()
    clean()
    yield {"destination": "C:\\GT Shortcut Dest", "folders": folders, "script": tmp_path / "copy_ns.ini",
           "script_win": gui.windows_path(tmp_path / "copy_ns.ini"), "setup_dir": gui.windows_path(tmp_path)}
    close_group_windows(driver)
    clean()


def files_below(gui, windows_folder):
    root = unix(gui, windows_folder)
    if not root.exists():
        return None
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def test_the_service_answers_but_misplaces_common_groups_and_refuses_arguments(gui, driver, places):
    """What the conversation alone does here: the reason setup writes the shortcut
    files itself afterwards."""
    program = places["destination"] + "\\mailer.exe"
    code, out = tool(gui, "progman", GROUP, 1, "Plain", program, "")
    assert out.strip() == "conversation 1"
    user, common = (places["folders"][("Programs", c)] + "\\" + GROUP for c in (0, 1))
    assert files_below(gui, user) == ["Plain.lnk"]     # a common group in the user's menu
    assert files_below(gui, common) is None
    # An item with arguments is refused every time: the fifth failure ends the conversation.
    code, out = tool(gui, "progman", GROUP, 0, "Args", program, "-D job.dat")
    assert out.strip() == "conversation 0"
    assert "Args.lnk" not in files_below(gui, user)


@pytest.mark.parametrize("all_users", [1, 0], ids=["all_users", "per_user"])
def test_shortcuts_at_their_recorded_paths_and_nowhere_else(gui, driver, places, all_users):
    dest = places["destination"]
    places["script"].write_bytes((
        "[ShortCut_Deliv]\r\n"
        "Icon000=Tarnwick Mailer;mailer.exe\r\n"
        "Icon001=Check Job;mailer.exe;%s;-D job.dat\r\n"
        "Icon002=Notes;notepad.exe;@WINDOWSDIR\r\n"
        "[StartUp_Deliv]\r\n"
        "Icon000=GT Start;mailer.exe;%s;-E 1\r\n" % (dest, dest)).encode(gui.codec))
    programs = places["folders"][("Programs", all_users)]
    other_programs = places["folders"][("Programs", 1 - all_users)]
    startup = places["folders"][("Startup", all_users)]
    other_startup = places["folders"][("Startup", 1 - all_users)]
    code, out = tool(gui, "create", places["setup_dir"], places["script_win"], dest, all_users,
                     "ShortCut_Deliv", GROUP)
    assert code == 0 and out.startswith("created 1"), out
    code, out = tool(gui, "create", places["setup_dir"], places["script_win"], dest, all_users,
                     "StartUp_Deliv", startup.rsplit("\\", 1)[1])
    assert code == 0 and out.startswith("created 1"), out

    group = programs + "\\" + GROUP
    windows = gui.reg_query(r"HKLM\Software\Microsoft\Windows NT\CurrentVersion", "SystemRoot") \
        or "C:\\windows"
    expected = {
        group + "\\Tarnwick Mailer.lnk": (dest + "\\mailer.exe", "", dest),
        group + "\\Check Job.lnk": (dest + "\\mailer.exe", "-D job.dat", dest),
        group + "\\Notes.lnk": (windows + "\\notepad.exe", "", windows),
        startup + "\\GT Start.lnk": (dest + "\\mailer.exe", "-E 1", dest),
    }
    links = read_links(gui, *expected)
    for path, want in expected.items():
        got = links[path]
        assert got is not None, path
        assert got[1:] == want[1:] and got[0].lower() == want[0].lower(), (path, got, want)
    assert files_below(gui, group) == sorted(["Check Job.lnk", "Notes.lnk", "Tarnwick Mailer.lnk"])
    # Nothing in the other program menu or the other Startup folder.
    assert files_below(gui, other_programs + "\\" + GROUP) is None
    assert not unix(gui, other_startup + "\\GT Start.lnk").exists()


def test_sub_folder_holds_the_group_shortcuts(gui, driver, places):
    dest = places["destination"]
    places["script"].write_bytes((
        "[ShortCut_File]\r\nSubFolder=Tools\r\n"
        "[ShortCut_Common]\r\nIcon000=Tarnwick Mailer;mailer.exe\r\n"
        "Icon001=Check Job;mailer.exe;%s;-D job.dat\r\n" % dest).encode(gui.codec))
    for all_users in (0, 1):
        code, out = tool(gui, "create", places["setup_dir"], places["script_win"], dest, all_users,
                         "ShortCut_Common", GROUP)
        assert out.startswith("created 1"), out
        group = places["folders"][("Programs", all_users)] + "\\" + GROUP
        assert files_below(gui, group) == ["Tools", "Tools/Check Job.lnk", "Tools/Tarnwick Mailer.lnk"]
        links = read_links(gui, group + "\\Tools\\Check Job.lnk")
        assert links[group + "\\Tools\\Check Job.lnk"][1:] == ("-D job.dat", dest)


@pytest.mark.wine_env(locale="ja")
@pytest.mark.parametrize("all_users", [1, 0], ids=["all_users", "per_user"])
def test_japanese_group_and_titles(gui, driver, places, all_users):
    """Shift_JIS names, one with a second byte 0x5C (表), keep their bytes in the
    files' names and in nothing else."""
    dest = places["destination"]
    group = "GT ショートカット表"
    places["script"].write_bytes(("[ShortCut_Deliv]\r\nIcon000=表示;mailer.exe\r\n"
                                  "Icon001=確認;mailer.exe;%s;-D 表.dat\r\n" % dest).encode("cp932"))
    other = unix(gui, places["folders"][("Programs", 1 - all_users)])
    before = sorted(p.name for p in other.iterdir())
    try:
        code, out = tool(gui, "create", places["setup_dir"], places["script_win"], dest, all_users,
                         "ShortCut_Deliv", group)
        assert out.startswith("created 1"), out
        folder = places["folders"][("Programs", all_users)] + "\\" + group
        assert files_below(gui, folder) == sorted(["表示.lnk", "確認.lnk"])
        links = read_links(gui, folder + "\\確認.lnk")
        assert links[folder + "\\確認.lnk"][1:] == ("-D 表.dat", dest)
        assert sorted(p.name for p in other.iterdir()) == before   # not even under a garbled name
    finally:
        import shutil
        for common in (0, 1):
            shutil.rmtree(unix(gui, places["folders"][("Programs", common)] + "\\" + group),
                          ignore_errors=True)
