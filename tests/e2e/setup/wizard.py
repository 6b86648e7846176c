"""What the GUI tests know about the setup wizard: its windows, pages,
controls and the texts it takes from the medium's INI files.

Medium: a copy of the built installation medium in a test's own folder, whose
INI files a test may change before setup starts. Wizard: one running
setup.exe seen through the driver.
"""
import pathlib
import re
import shutil
import subprocess
import time

from wine_paths import unix_of_drive_c
from wine_start import START_ATTEMPTS, is_silent_start_failure, note_retry

# Dialog and control identifiers of the wizard.
BACK, NEXT, CANCEL, PICTURE = 3, 1011, 1012, 1027
PAGE_MARKERS = {0: 1019, 1: 1007, 2: 1033, 3: 1043, 4: 1166, 5: 1188}
PAGE_KEYS = {   # titleKey, Back, Next, Cancel
    0: ("WELCOME", "UNVIS", "NEXT", "CANCEL"),
    1: ("LICENSE", "PREV", "YES", "NO"),
    2: ("SETUPD", "PREV", "NEXT", "CANCEL"),
    3: ("SETUPD", "PREV", "NEXT", "CANCEL"),
    4: ("SETUPD", "-PREV", "FINISH", "-CANCEL"),
    5: ("SETUPD", "PREV", "NEXT", "CANCEL"),
}
PAGE_TEXTS = {   # page: [(control, section, key)] as the page control text table has them
    0: [(1019, "Static", "ADMINWEL_01"), (1004, "Static", "ADMINWEL_02"),
        (1005, "Static", "ADMINWEL_03")],
    1: [(1007, "Static", "LICENSE_01"), (1008, "Static", "LICENSE_02")],
    2: [(1033, "Static", "INST_01"), (1037, "LABEL", "INSTALL"), (1035, "Button", "REFERENCE")],
    3: [(1043, "Static", "ADINST_02"), (1042, "LABEL", "GROUP"), (1041, "LABEL", "EXISTING")],
    4: [(1166, "Static", "ADMINCOMP_01"), (1167, "Static", "ADMINCOMP_02")],
    5: [(1188, "Static", "USERINFO_01"), (1189, "Static", "USERINFO_02"),
        (1190, "Static", "USERINFO_03"), (1191, "Static", "USERINFO_04")],
}
IDYES, IDNO, IDOK = 6, 7, 1
MSGBOX_TEXT = 65535   # the static that holds a message box's text

FONT_WEIGHTS = {"DONTCARE": 0, "THIN": 100, "EXTRALIGHT": 200, "ULTRALIGHT": 200, "LIGHT": 300,
                "NORMAL": 400, "REGULAR": 400, "MEDIUM": 500, "SEMIBOLD": 600, "DEMIBOLD": 600,
                "BOLD": 700, "EXTRABOLD": 800, "ULTRABOLD": 800, "HEAVY": 900, "BLACK": 900}
CHARSETS = {"DEFAULT": 1, "ANSI": 0, "SYMBOL": 2, "SHIFTJIS": 128, "HANGEUL": 129,
            "GB2312": 134, "CHINESEBIG5": 136, "OEM": 255, "JOHAB": 130, "HEBREW": 177,
            "ARABIC": 178, "GREEK": 161, "TURKISH": 162, "VIETNAMESE": 163, "THAI": 222,
            "EASTEUROPE": 238, "RUSSIAN": 204, "MAC": 77, "BALTIC": 186}
PITCHES = {"DEFAULT": 0, "FIXED": 1, "VARIABLE": 2}
FAMILIES = {"DECORATIVE": 80, "DONTCARE": 0, "MODERN": 48, "ROMAN": 16, "SCRIPT": 64,
            "SWISS": 32}


def control_text(value):
    """A page text as the page control text table sets it: \\n becomes a space
    and a line feed."""
    return value.replace("\\n", " \n")


def unbroken(text):
    """A page text without the line breaks the wizard puts into Japanese
    texts (CR LF; the texts' own breaks are a bare LF)."""
    return text.replace("\r\n", "")


def message_text(value):
    """A message box text after the message escapes: \\n is CR LF, \\t a tab."""
    return value.replace("\\n", "\r\n").replace("\\t", "\t")


def expected_logfont(description, dpi=96):
    """The LOGFONT a [FONT] description gives (fields the driver reports)."""
    fields = [f for f in description.split(",") if f != ""]
    width, height, weight, charset, pitch, family = 8, 16, 400, 1, 0, 16
    italic, points, face = 0, False, ""

    def number(text):
        match = re.match(r"\s*[-+]?\d+", text)
        return int(match.group()) if match else 0
    if len(fields) > 0:
        width = number(fields[0])
    if len(fields) > 1:
        height = number(fields[1])
    if len(fields) > 2:
        value = number(fields[2])
        weight = value if value > 0 else FONT_WEIGHTS.get(fields[2].upper(), 400)
    if len(fields) > 3:
        charset = CHARSETS.get(fields[3].upper(), 1)
    if len(fields) > 4:
        pitch = PITCHES.get(fields[4].upper(), 0)
    if len(fields) > 5:
        family = FAMILIES.get(fields[5].upper(), 16)
    if len(fields) > 6:
        italic = fields[6].upper() == "TRUE"
    if len(fields) > 8:
        if fields[8].upper() == "DIALOG":
            points = True
            face = fields[9] if len(fields) > 9 else ""
        else:
            face = fields[8]
    if points:
        width = -((width * dpi + 36) // 72)
        height = -((height * dpi + 36) // 72)
    return {"height": height, "width": width, "weight": weight, "italic": bool(italic),
            "charset": charset, "pitch_family": pitch | family, "face": face}


class Ini:
    """An INI file read and written as Windows' profile functions see it:
    sections and keys without regard to case, texts in the ANSI code page."""

    def __init__(self, path, codec):
        self.path = pathlib.Path(path)
        self.codec = codec

    def _lines(self):
        return self.path.read_bytes().decode(self.codec).splitlines() if self.path.exists() else []

    def get(self, section, key, default=""):
        current = None
        for line in self._lines():
            stripped = line.strip()
            if stripped.startswith("[") and "]" in stripped:
                current = stripped[1:stripped.index("]")].strip().lower()
            elif current == section.lower() and "=" in line:
                name, value = line.split("=", 1)
                if name.strip().lower() == key.lower():
                    return value.strip()
        return default

    def set(self, section, key, value):
        """Sets a key (None removes it), adding the section when needed."""
        lines = self._lines()
        out, current, done, seen = [], None, False, False
        for line in lines:
            stripped = line.strip()
            if stripped.startswith("[") and "]" in stripped:
                if current == section.lower() and not done and value is not None:
                    out.append("%s=%s" % (key, value))
                    done = True
                current = stripped[1:stripped.index("]")].strip().lower()
                seen = seen or current == section.lower()
            elif (current == section.lower() and "=" in line
                  and line.split("=", 1)[0].strip().lower() == key.lower()):
                if value is not None and not done:
                    out.append("%s=%s" % (key, value))
                done = True
                continue
            out.append(line)
        if not done and value is not None:
            if not seen:
                out.append("[%s]" % section)
            elif current != section.lower():
                raise ValueError("section %s is not the last one; add keys in place" % section)
            out.append("%s=%s" % (key, value))
        self.path.write_bytes(("\r\n".join(out) + "\r\n").encode(self.codec))


class Medium:
    """A private copy of the installation medium."""

    def __init__(self, source, folder, codec):
        self.folder = pathlib.Path(folder)
        shutil.copytree(source, self.folder)
        self.codec = codec

    def ini(self, relative):
        return Ini(self.folder / relative, self.codec)

    def messages(self, language):
        return self.ini(pathlib.Path(language) / "message.ini")

    @property
    def setup_exe(self):
        return self.folder / "setup.exe"


class Wizard:
    """One setup.exe run, driven through the GUI driver."""

    def __init__(self, gui, driver, medium, language, shot_prefix):
        self.gui = gui
        self.d = driver
        self.medium = medium
        self.language = language
        self.msg = medium.messages(language)
        self.shot_prefix = shot_prefix
        self.pid = None
        self.main = None
        self.pages = {}
        self.buttons = {}

    # ------------------------------------------------------------ start and windows

    def start(self, args=""):
        cmd = '"%s"' % self.gui.windows_path(self.medium.setup_exe)
        self.pid = self.d.start(cmd + (" " + args if args else ""))
        return self.pid

    def language_dialog(self, timeout=20000):
        return self.d.wait_window(title="Language select", pid=self.pid, timeout=timeout)["hwnd"]

    def background(self):
        return self.d.wait_window(cls="SetupD", pid=self.pid, visible=False)["hwnd"]

    def wait_main(self, timeout=20000):
        """Waits for the main dialog (its first caption) and learns its pages."""
        caption = self.msg.get("TITLE", "WELCOME")
        self.main = self.d.wait_window(cls="#32770", title=caption, pid=self.pid,
                                       timeout=timeout)["hwnd"]
        listing = self.d.controls(self.main, fonts=False)
        for control in listing["controls"]:
            if control["parent"] == self.main and control["class"] == "Button":
                self.buttons[control["id"]] = control["hwnd"]
        for control in listing["controls"]:
            for page, marker in PAGE_MARKERS.items():
                if control["id"] == marker and control["class"] == "Static":
                    self.pages[page] = control["parent"]
        assert sorted(self.pages) == list(range(6)), "pages found: %r" % self.pages
        return self.main

    def current_page(self, settle=5.0):
        """The one visible page. A page switch shows the new page before it
        hides the old one, so two visible pages are polled (bounded) until
        the switch is over."""
        end = time.monotonic() + settle
        while True:
            shown = [p for p, hwnd in self.pages.items()
                     if self.d.info(hwnd=hwnd, fonts=False)["window"]["visible"]]
            if len(shown) == 1 or time.monotonic() > end:
                break
            time.sleep(0.05)
        assert len(shown) == 1, "visible pages: %r" % shown
        return shown[0]

    def wait_page(self, page, timeout=20000):
        self.d.wait_control(hwnd=self.pages[page], want_visible=1, timeout=timeout)
        assert self.current_page() == page
        return self.pages[page]

    def button(self, control_id):
        return self.d.info(hwnd=self.buttons[control_id])["window"]

    def page_control(self, page, control_id):
        return self.d.info(window=self.pages[page], id=control_id)["window"]

    def caption(self):
        return self.d.info(hwnd=self.main)["window"]["text"]

    # ------------------------------------------------------------ actions

    def press(self, control_id):
        """Clicks Back, Next or Cancel."""
        self.d.click(hwnd=self.buttons[control_id])

    def go_to(self, page):
        """From the welcome page forwards to page 2, 3 or 5 (pages accept their defaults);
        through the licence page unless setup was started with NoLic."""
        self.d.click(hwnd=self.buttons[NEXT])
        if self.wait_page_change(0) == 1:
            self.next(expect=2)
        for step in {2: (), 3: (3,), 5: (3, 5)}[page]:
            self.next(expect=step)

    def wait_page_change(self, before, timeout=20.0):
        """Bounded polling until another page than `before` is shown; returns it."""
        end = time.monotonic() + timeout
        while True:
            page = self.current_page()
            if page != before:
                return page
            if time.monotonic() > end:
                raise AssertionError("the wizard stayed on page %d" % before)
            time.sleep(0.05)

    def next(self, expect):
        self.d.click(hwnd=self.buttons[NEXT])
        return self.wait_page(expect, timeout=60000)

    def back(self, expect):
        self.d.click(hwnd=self.buttons[BACK])
        return self.wait_page(expect)

    def message_box(self, title_key="TITLE_MESSAGE", timeout=10000):
        """The message box that is open now: (hwnd, its text)."""
        title = self.msg.get("MessageBox", title_key)
        box = self.d.wait_window(cls="#32770", title=title, pid=self.pid, timeout=timeout)
        controls = self.d.controls(box["hwnd"], fonts=False)["controls"]
        text = [c["text"] for c in controls if c["id"] == MSGBOX_TEXT]
        return box["hwnd"], (text[0] if text else None)

    def answer(self, box, button):
        self.d.click(window=box, id=button)
        self.d.wait_gone(box)

    def quit(self):
        """Cancel, Yes: setup ends with exit code 0."""
        self.press(CANCEL) if self.button(CANCEL)["enabled"] else self.d.key("ESCAPE",
                                                                             hwnd=self.main)
        box, _ = self.message_box()
        self.d.click(window=box, id=IDYES)
        return self.d.wait_exit(self.pid, timeout=20000)

    def shot(self, name):
        return self.gui.screenshot(self.shot_prefix + name)

    # ------------------------------------------------------------ expectations

    def check_frame(self, page):
        """Caption, the three buttons and the page texts as message.ini gives them."""
        title_key, back, nxt, cancel = PAGE_KEYS[page]
        problems = []
        if self.caption() != self.msg.get("TITLE", title_key):
            problems.append("caption %r" % self.caption())
        for control_id, key in ((BACK, back), (NEXT, nxt), (CANCEL, cancel)):
            shown = self.button(control_id)
            if key == "UNVIS":
                if shown["visible"]:
                    problems.append("button %d shown" % control_id)
                continue
            want_enabled = not key.startswith("-")
            want_text = self.msg.get("BUTTON", key.lstrip("-"))
            if not shown["visible"] or shown["enabled"] != want_enabled or \
                    shown["text"] != want_text:
                problems.append("button %d: %r" % (control_id, shown))
        for control_id, section, key in PAGE_TEXTS.get(page, []):
            text = self.page_control(page, control_id)["text"]
            if unbroken(text) != control_text(self.msg.get(section, key)):
                problems.append("control %d text %r" % (control_id, text))
        assert not problems, "page %d: %s" % (page, "; ".join(problems))


# ---------------------------------------------------------------- installations

DELIVERY_KEY = r"Software\Dravelstone\ScannerLibrary\DeliveryUtility"
UNINSTALL_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TarnwickScanToMail"
SHELL_FOLDERS = r"Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
KEEPER_SERVICE = "TarnwickTokenKeeper"


def unix_of(gui, windows_path):
    """The file behind a C:\\ path of the prefix, matching names without case."""
    return unix_of_drive_c(gui.drive_c, windows_path)


def reg(gui, *args):
    # reg says why whenever it fails (an absent key too): a run that ended
    # with 1 and said nothing is Wine's silent start failure, run again.
    for attempt in range(START_ATTEMPTS):
        out = subprocess.run(["/usr/lib/wine/wine64", "reg"] + list(args), env=gui.env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        if not is_silent_start_failure(out.returncode, out.stdout, out.stderr):
            break
        note_retry(["reg"] + list(args), attempt)
    return out.returncode, out.stdout.decode(gui.codec, "replace")


def clean_machine(gui, destinations=()):
    """Removes what an installation leaves (with the folder the registry
    names as its InstallPath), so that the next scenario starts afresh: an
    installed delivery utility ends every later setup at the welcome page."""
    # The token keeper service first: it runs a file of the installation.
    for command in (["sc", "stop", KEEPER_SERVICE], ["sc", "delete", KEEPER_SERVICE]):
        subprocess.run(["/usr/lib/wine/wine64"] + command, env=gui.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    installed = gui.reg_query("HKLM\\" + DELIVERY_KEY, "InstallPath")
    if installed and installed[:3].upper() == "C:\\" and len(installed) > 3:
        destinations = list(destinations) + [installed]
    reg(gui, "delete", r"HKLM\Software\Dravelstone", "/f")
    reg(gui, "delete", "HKLM\\" + UNINSTALL_KEY, "/f")
    # The event source the keeper registered when it started.
    reg(gui, "delete", r"HKLM\System\CurrentControlSet\Services\EventLog\Application\Tarnwick Token Keeper", "/f")
    # The address books that a delivery run's set-up wrote, in either place.
    documents = [gui.reg_query("HKLM\\" + SHELL_FOLDERS, "Common Documents"),
                 gui.reg_query("HKCU\\" + SHELL_FOLDERS, "Personal")]
    books = [folder + "\\Dravelstone" for folder in documents if folder] + \
        [r"C:\windows\tolvex_d.bin", r"C:\windows\tolvex_s.bin"]
    for windows_path in list(destinations) + books + [r"C:\windows\ZTFList.ini",
                                                      r"C:\windows\system32\ztsock32.dll",
                                                      r"C:\windows\TarnwickUninst.exe",
                                                      r"C:\windows\TarnwickUninst.ini"]:
        path = unix_of(gui, windows_path)
        if path.is_dir():
            subprocess.run(["rm", "-rf", str(path)], check=False)
        elif path.exists():
            path.chmod(0o644)
            path.unlink()
    for hive, name in (("HKLM", "Common Programs"), ("HKCU", "Programs")):
        folder = gui.reg_query(hive + "\\" + SHELL_FOLDERS, name)
        if folder:
            for pattern in ("TW *", "Tarnwick*"):
                for group in unix_of(gui, folder).glob(pattern):
                    subprocess.run(["rm", "-rf", str(group)], check=False)
    for hive, name in (("HKLM", "Common Startup"), ("HKCU", "Startup")):
        folder = gui.reg_query(hive + "\\" + SHELL_FOLDERS, name)
        if folder:
            for link in unix_of(gui, folder).glob("Tarnwick*.lnk"):
                link.unlink()


def installed(gui):
    """Whether an installation left its uninstall list."""
    return unix_of(gui, r"C:\windows\ZTFList.ini").exists()
