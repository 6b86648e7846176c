"""A product installed by hand into the GUI test prefix, as setup records it:
the files and folders, the registry records and the uninstall entry, and an
uninstall list in the format setup and the sibling product's setup write.
Everything lives below one folder of the test (C:\\tolvex_uninst\\<test>)
and under fixed registry keys that the test removes again.

Machine.snapshot() lists the test's folder and the product's registry keys,
so that a test can compare what a run removed and kept.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "setup"))
from wizard import Ini  # noqa: E402

WINE64 = "/usr/lib/wine/wine64"
HKLM = "HKEY_LOCAL_MACHINE"
DRAVELSTONE = r"Software\Dravelstone"
SETTINGS_KEY = r"Software\Dravelstone\ScannerLibrary\DeliveryUtility"
FILE_UTILITY_KEY = r"Software\Dravelstone\ScannerLibrary\FileUtility"
COMPONENT_KEY = r"Software\Dravelstone\ZTSOCK32"
APPLICATION_KEY = COMPONENT_KEY + r"\Application"
UNINSTALL_ROOT = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
GROUP = "Tarnwick Scan-to-Mail"


def reg_text(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


class Machine:
    def __init__(self, gui, build_dir, test_name):
        self.gui = gui
        self.build = pathlib.Path(build_dir)
        name = "".join(c if c.isalnum() else "_" for c in test_name)[:40]
        self.base = "C:\\tolvex_uninst\\" + name
        self.entry = "TolvexUninstTest_" + name
        self.mode = "Files_Deliv"
        self.install_dir = self.base + r"\Programs\Dravelstone\Tarnwick"
        self.group_dir = self.base + "\\Menu\\" + GROUP
        self.list_path = self.base + r"\ZTFList.ini"
        self.clean()

    # ------------------------------------------------------------ paths

    def unix(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.gui.drive_c.joinpath(*[p for p in windows_path[3:].split("\\") if p])

    def write(self, windows_path, data=b"x", read_only=False):
        path = self.unix(windows_path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else data.encode(self.gui.codec))
        if read_only:
            path.chmod(0o444)
        return path

    def exists(self, windows_path):
        return self.unix(windows_path).exists()

    @property
    def uninstaller(self):
        return self.install_dir + r"\uninstaller.exe"

    @property
    def list(self):
        return Ini(self.unix(self.list_path), self.gui.codec)

    # ------------------------------------------------------------ the registry

    def reg_import(self, lines):
        with tempfile.NamedTemporaryFile("wb", suffix=".reg", delete=False) as f:
            f.write(("REGEDIT4\r\n\r\n" + "\r\n".join(lines) + "\r\n").encode(self.gui.codec))
            name = f.name
        try:
            # Seen once to fail for no reason that a second try still had.
            for _ in range(3):
                code = self.gui.run(["regedit", "/S", self.gui.windows_path(name)])
                if code == 0:
                    break
            assert code == 0, "regedit failed with %r" % code
        finally:
            os.unlink(name)

    def registry(self, key):
        """{key: {value name: data}} of a key and its sub-keys, as `reg export`
        writes them; {} when the key is absent."""
        # reg fails alike for an absent key and for Wine's rare silent start
        # failure: an empty answer is asked for once more.
        return self._registry_once(key) or self._registry_once(key)

    def _registry_once(self, key):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "export.reg"
            code = self.gui.run(["reg", "export", HKLM + "\\" + key, self.gui.windows_path(out),
                                 "/y"])
            if code != 0 or not out.exists():
                return {}
            text = out.read_bytes().decode("utf-16")
        keys, current = {}, None
        for line in text.splitlines():
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
                keys[current] = {}
            elif current and "=" in line:
                name, value = line.split("=", 1)
                keys[current][name] = value
        return keys

    # ------------------------------------------------------------ installing by hand

    def install(self, file_utility=None, other_component_user=False, setup_dll="setup_dll",
                uninstaller_dir=None):
        """The delivery utility installed with the shared component and the
        common files; file_utility "1" (or "0", or None for no key) as the
        sibling product's setup leaves its flag. Returns the uninstall entry's
        command line."""
        inst, base, group = self.install_dir, self.base, self.group_dir
        # The spool folder holds a scan left without its job description
        # file: no unsent job, so it goes with the folder.
        for name in ("mailer.exe", "tarnwick.ini", r"sub\readme.txt", r"log\2026_12.log",
                     r"spool\scan0001.tif"):
            self.write(inst + "\\" + name, b"product file " + name.encode())
        self.write(group + r"\Mailer.lnk", b"L\0\0\0")
        self.write(base + r"\Common\common.dll", b"common", read_only=True)
        self.write(base + r"\Common\scanlib.dll", b"common")
        self.write(base + r"\Sys\ztsock32.dll", b"component")
        self.write(base + r"\FileUtil\fileutil.exe", b"sibling")
        self.write(base + r"\Programs\user-notes.txt", b"the user's own file")
        self.unix(base + r"\FileUtil\empty").mkdir(parents=True, exist_ok=True)
        where = uninstaller_dir or inst
        self.copy_uninstaller(where)
        if setup_dll:
            shutil.copy(self.build / setup_dll / "_Setup.dll", self.unix(inst))
        command = "%s\\uninstaller.exe -c%s -f%s" % (where, self.mode, self.list_path)

        lst = {
            "Paths_DLL": {"PATH00": base + r"\Sys"},
            "UNINSTALL_Files_DLL": {"PATH": base + r"\Sys"},
            "Files_DLL": {"FILE00": base + r"\Sys\ztsock32.dll"},
            "Paths_Common": {"PATH00": base + r"\Common"},
            "UNINSTALL_Files_Common": {"PATH": base + r"\Common"},
            "Files_Common": {"FILE00": base + r"\Common\common.dll",
                             "FILE01": base + r"\Common\scanlib.dll",
                             "REGPATH00": r"Software\Dravelstone\ScannerLibrary"},
            "Paths_Deliv": {"PATH00": inst, "PATH01": group, "PATH02": inst + r"\sub"},
            "UNINSTALL_Files_Deliv": {"PATH": inst},
            "Files_Deliv": {"FILE00": inst + r"\mailer.exe", "FILE01": inst + r"\tarnwick.ini",
                            "FILE02": inst + r"\uninstaller.exe",
                            "FILE03": inst + r"\uninstaller.ini",
                            "FILE04": inst + r"\_Setup.dll", "FILE05": inst + r"\sub\readme.txt",
                            "FILE06": group + r"\Mailer.lnk",
                            "FILE07": inst + r"\log\never_written.log",
                            "REGPATH00": SETTINGS_KEY},
            "Utility": {"DelivUtility": "1"},
            "Extra_Deliv": {"Folder00": inst + r"\log", "Folder01": inst + r"\spool"},
            "UnInstKey": {"UnInstKey_Deliv": self.entry},
            # The sibling product's records, which removing this one must not touch.
            "UNINSTALL_Files_File": {"PATH": base + r"\FileUtil"},
            "Files_File": {"FILE00": base + r"\FileUtil\fileutil.exe"},
        }
        if file_utility is not None:
            lst["Utility"]["FileUtility"] = file_utility
        self.write_list(lst)

        regs = ["[%s\\%s]" % (HKLM, SETTINGS_KEY), '"InstallPath"=' + reg_text(inst),
                '"Version"="2.0.0"', '"SERV"="127.0.0.1"',
                "[%s\\%s]" % (HKLM, COMPONENT_KEY), '"Version"="1.0.0"',
                "[%s\\%s]" % (HKLM, APPLICATION_KEY), '"ScannerUtility"=dword:00000001',
                "[%s\\%s\\%s]" % (HKLM, UNINSTALL_ROOT, self.entry),
                '"DisplayName"="Tarnwick Scan-to-Mail"',
                '"UninstallString"=' + reg_text(command),
                '"DisplayIcon"=' + reg_text(inst + r"\mailer.exe"),
                '"InstallLocation"=' + reg_text(inst)]
        if file_utility == "1":
            regs += ["[%s\\%s]" % (HKLM, FILE_UTILITY_KEY), '"Version"="1.0.0"']
        if other_component_user:
            regs += ["[%s\\%s]" % (HKLM, APPLICATION_KEY), '"ScanFileUtility"=dword:00000001']
        self.reg_import(regs)
        return command

    def copy_uninstaller(self, folder):
        """uninstaller.exe with its texts file into a folder; its Windows path."""
        self.unix(folder).mkdir(parents=True, exist_ok=True)
        shutil.copy(self.build / "uninstaller" / "uninstaller.exe", self.unix(folder))
        shutil.copy(self.build / "uninstaller" / "uninstaller.ini", self.unix(folder))
        return folder + r"\uninstaller.exe"

    def write_list(self, sections):
        lines = []
        for section, keys in sections.items():
            lines.append("[%s]" % section)
            lines += ["%s=%s" % item for item in keys.items()]
            lines.append("")
        self.write(self.list_path, "\r\n".join(lines))

    # ------------------------------------------------------------ looking

    def files(self):
        """{relative path: read-only?} of everything below the test's folder
        (folders end with a backslash)."""
        root = self.unix(self.base)
        found = {}
        for folder, dirs, names in os.walk(root):
            rel = pathlib.Path(folder).relative_to(root)
            for d in dirs:
                found[str(rel / d).replace("/", "\\") + "\\"] = False
            for n in names:
                path = pathlib.Path(folder) / n
                found[str(rel / n).replace("/", "\\")] = not os.access(path, os.W_OK) or \
                    not (path.stat().st_mode & 0o222)
        return found

    def wait_finished(self, log=None, timeout=20.0):
        """Waits (bounded) for the temporary copy that deletes the uninstaller's
        own file: until that file is gone and, with a log, its last line is
        written. Then no copy may be left in a temp folder."""
        self.gui.wait_until(lambda: not self.exists(self.uninstaller), timeout,
                            "the uninstaller's own file to go")
        if log:
            self.gui.wait_until(lambda: self.exists(log) and b"finished" in
                                self.unix(log).read_bytes(), timeout, "the finishing copy")
        self.gui.wait_until(lambda: not self.temp_copies(), timeout, "the copy to go")

    def temp_copies(self):
        return sorted(str(p) for p in (self.gui.drive_c / "users").glob("*/**/uninst_*.exe"))

    def snapshot(self):
        return {"files": self.files(), "company": self.registry(DRAVELSTONE),
                "entry": self.registry(UNINSTALL_ROOT + "\\" + self.entry)}

    def rel(self, windows_path):
        assert windows_path.startswith(self.base + "\\")
        return windows_path[len(self.base) + 1:]

    # ------------------------------------------------------------ cleaning up

    def clean(self):
        root = self.unix(self.base)
        if root.exists():
            subprocess.run(["chmod", "-R", "u+w", str(root)], check=False)
            shutil.rmtree(root)
        self.reg_import(["[-%s\\%s]" % (HKLM, DRAVELSTONE),
                         "[-%s\\%s\\%s]" % (HKLM, UNINSTALL_ROOT, self.entry)])
