"""The setup wizard driven as a person would, one setup.exe start per scenario,
with screenshots of every page under build/<tree>/screenshots/<locale>/."""
import struct

import pytest

from wizard import (unix_of, CANCEL, IDNO, IDOK, IDYES, NEXT, PAGE_TEXTS, PICTURE, control_text,
                    expected_logfont, message_text)

SETTINGS_KEY = r"HKLM\Software\Dravelstone\ScannerLibrary\DeliveryUtility"
DRIVE_FIXED = 3


def bitmap_colours(path):
    """The colours a .bmp file can show: its colour table, or every pixel of a 24-bit one."""
    data = path.read_bytes()
    bits = struct.unpack_from("<H", data, 28)[0]
    if bits <= 8:
        table = data[54:54 + 4 * (1 << bits)]
        return {(table[i + 2], table[i + 1], table[i]) for i in range(0, len(table), 4)}
    width, height = struct.unpack_from("<ii", data, 18)
    offset = struct.unpack_from("<I", data, 10)[0]
    stride = (width * 3 + 3) & ~3
    colours = set()
    for row in range(abs(height)):
        line = data[offset + row * stride: offset + row * stride + width * 3]
        colours.update((line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 3))
    return colours


def picture_name(msg, page_picture):
    for key in ("SetupD", "SetupD00", page_picture):
        value = msg.get("bmp", key, "nothing")
        if value != "nothing":
            return value
    return page_picture + ".bmp"


def check_gradient(gui, wizard, picture):
    """32 bands of blue from 255 down, each client height / 32 + 1 pixels high."""
    info = wizard.d.info(hwnd=wizard.background())
    left, top, width, height = info["client_screen_rect"]
    assert info["zoomed"], "the background window is not maximised"
    band = height // 32 + 1
    x = left + 2   # left of the title text, which starts at x 5
    for i in range(32):
        first = i * band
        if first >= height:
            break
        last = min(first + band, height) - 1
        blue = 255 - (255 * i) // 32
        for y in (first, last):
            assert picture.pixel(x, top + y) == (0, 0, blue), (i, y, band)
    # The title at the top left and the company at the bottom right, each
    # white over a black shadow.
    white, black = (255, 255, 255), (0, 0, 0)
    title = picture.colours((left, top, width // 2, 80))
    company = picture.colours((left + width - 300, top + height - 60, 300, 60))
    assert {white, black} <= title and {white, black} <= company
    return height, band


def check_picture(wizard, picture, page_picture):
    frame = wizard.d.info(window=wizard.main, id=PICTURE)["window"]
    assert frame["visible"]
    x, y, w, h = frame["rect"]
    inner = (x + 3, y + 3, w - 6, h - 6)
    shown = picture.colours(inner)
    name = picture_name(wizard.msg, page_picture)
    allowed = bitmap_colours(wizard.medium.folder / name)
    assert len(shown) > 1, "the picture frame is empty"
    assert shown <= allowed, "colours not in %s: %r" % (name, sorted(shown - allowed)[:5])


def check_fonts(wizard, page, description):
    want = expected_logfont(description)
    texts = {control_id for control_id, _, _ in PAGE_TEXTS[page]}
    for control in wizard.d.controls(wizard.pages[page])["controls"]:
        if control["id"] in texts:
            assert control["font"] == want, (page, control["id"], control["font"], want)
    for button in (NEXT, CANCEL):
        assert wizard.d.info(hwnd=wizard.buttons[button])["window"]["font"] == want


def programs_folders(gui):
    common = gui.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer"
                           r"\Shell Folders", "Common Programs")
    user = gui.reg_query(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
                         r"\Shell Folders", "Programs")
    return [unix_of(gui, p) for p in (common, user) if p]


# ---------------------------------------------------------------- the whole walk

def test_walk_forward_and_back_through_every_page(gui, driver, wizard, medium):
    msg = wizard.msg
    for folder in programs_folders(gui):
        (folder / "GT Existing Group").mkdir(parents=True, exist_ok=True)
    gui.run(["reg", "add", SETTINGS_KEY, "/v", "LEFT OVER", "/d", "old", "/f"])
    wizard.start("-l" + wizard.language)
    wizard.wait_main()
    background = wizard.background()
    assert driver.info(hwnd=background)["window"]["text"] == msg.get("TITLE", "SETUPD")

    # Welcome: Back hidden; the picture, the gradient, the fonts.
    assert wizard.current_page() == 0
    wizard.check_frame(0)
    check_fonts(wizard, 0, msg.get("FONT", "Standard"))
    picture = gui.picture(wizard.shot_prefix + "1_welcome")
    check_gradient(gui, wizard, picture)
    check_picture(wizard, picture, "default")

    # Licence (this setup shows it unless started with NoLic): the whole
    # license.txt, no picture; Back returns to the welcome page.
    wizard.next(expect=1)
    wizard.check_frame(1)
    licence = (medium.folder / wizard.language / "license.txt").read_bytes().decode(gui.codec)
    assert wizard.page_control(1, 1010)["text"] == licence
    assert not driver.info(window=wizard.main, id=PICTURE)["window"]["visible"]
    gui.screenshot(wizard.shot_prefix + "1b_licence")
    wizard.back(expect=0)
    wizard.check_frame(0)
    wizard.next(expect=1)

    # Destination: the script's folder under the machine's Program Files.
    wizard.next(expect=2)
    wizard.check_frame(2)
    program_files = gui.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion",
                                  "ProgramFilesDir").replace("%SystemDrive%", "C:")
    script = medium.ini(wizard.language + "/copy_ns.ini")
    relative = script.get("Directry", "DstDirectry", "Fail")
    if relative[:17].lower() == "c:\\program files\\":
        relative = relative[17:]
    destination = program_files.rstrip("\\") + "\\" + relative
    assert wizard.page_control(2, 1036)["text"] == destination
    check_picture(wizard, gui.picture(wizard.shot_prefix + "2_destination"), "directory")

    # Back from the destination goes to the licence page here.
    wizard.back(expect=1)
    wizard.next(expect=2)

    # Group: the script's name, the existing groups listed once.
    wizard.next(expect=3)
    wizard.check_frame(3)
    group = wizard.page_control(3, 1040)
    assert group["text"] == script.get("ShortCut_Deliv", "group", "Fail")
    assert group["limit"] == 64
    listed = wizard.page_control(3, 1039)["items"]
    assert "GT Existing Group" in listed and len(listed) == len(set(listed))
    assert any(sorted(listed) == sorted(p.name for p in folder.iterdir() if p.is_dir())
               for folder in programs_folders(gui)), listed
    check_picture(wizard, gui.picture(wizard.shot_prefix + "3_group"), "startmenu")

    # Picking an existing group fills the field.
    driver.select(window=wizard.pages[3], id=1039, text="GT Existing Group")
    driver.wait_control(window=wizard.pages[3], id=1040, want_text="GT Existing Group")

    # Settings, back to the group (field reset, list not refilled), forward again.
    wizard.next(expect=5)
    wizard.check_frame(5)
    wizard.back(expect=3)
    assert wizard.page_control(3, 1040)["text"] == script.get("ShortCut_Deliv", "group", "Fail")
    assert wizard.page_control(3, 1039)["items"] == listed
    wizard.next(expect=5)
    limits = {c: wizard.page_control(5, c)["limit"] for c in (1010, 1011, 1012)}
    assert limits == {1010: 32, 1011: 32, 1012: 64}
    driver.settext(window=wizard.pages[5], id=1010, text="smtp.example.com")
    driver.settext(window=wizard.pages[5], id=1012, text="admin@example.com")
    gui.screenshot(wizard.shot_prefix + "5_settings")

    # Next writes the settings and installs; the finish page follows.
    wizard.next(expect=4)
    wizard.check_frame(4)
    assert gui.reg_query(SETTINGS_KEY, "SERV") == "smtp.example.com"
    assert gui.reg_query(SETTINGS_KEY, "ADMIN NAME") == ""
    assert gui.reg_query(SETTINGS_KEY, "ADMIN ADDR") == "admin@example.com"
    assert gui.reg_query(SETTINGS_KEY, "LEFT OVER") is None
    gui.screenshot(wizard.shot_prefix + "4_finish")

    # Esc on the finish page still asks; No stays.
    driver.key("ESCAPE", hwnd=wizard.main)
    box, text = wizard.message_box()
    assert text == message_text(msg.get("MessageBox", "QUIT_SETUP"))
    wizard.answer(box, IDNO)
    assert wizard.current_page() == 4

    wizard.press(NEXT)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0


# ---------------------------------------------------------------- quitting

def test_quit_question_no_stays_yes_ends(driver, wizard, medium, gui):
    msg = wizard.msg
    # Escapes: \n and \t in a message box, \n in a page text.
    msg.set("MessageBox", "QUIT_SETUP", "Line one\\nLine two\\tEnd")
    msg.set("Static", "ADMINWEL_01", "aaa\\nbbb")
    # A destination too wide for its display is shown shortened.
    long_tail = "Tarnwick Scan To Mail Tool"
    medium.ini(wizard.language + "/copy_ns.ini").set(
        "Directry", "DstDirectry",
        "c:\\Program Files\\A Rather Long Vendor Folder Name\\Another Quite Long Folder"
        "\\" + long_tail)
    wizard.start("-l%s NoLic" % wizard.language)
    wizard.wait_main()
    assert wizard.page_control(0, 1019)["text"] == "aaa \nbbb"
    ways = [("Cancel button", lambda: driver.click(hwnd=wizard.buttons[CANCEL])),
            ("Esc", lambda: driver.key("ESCAPE", hwnd=wizard.main)),
            ("close box", lambda: driver.close_window(wizard.main, box=True))]
    for how, act in ways:
        act()
        box, text = wizard.message_box()
        assert text == "Line one\r\nLine two\tEnd", how
        if how == "Esc":
            gui.screenshot(wizard.shot_prefix + "question")
        wizard.answer(box, IDNO)
        assert wizard.current_page() == 0, how
    # Without the licence page: welcome, destination, and Back to the welcome page.
    wizard.next(expect=2)
    shown = wizard.page_control(2, 1036)["text"]
    assert shown.startswith("C:\\...\\") and shown.endswith("\\" + long_tail), shown
    gui.screenshot(wizard.shot_prefix + "shortened_destination")
    wizard.back(expect=0)
    wizard.next(expect=2)
    assert wizard.quit() == 0


def test_second_start_brings_the_first_forward(driver, wizard, medium):
    wizard.start("-l" + wizard.language)
    wizard.wait_main()
    background = wizard.background()
    driver.show(background, "minimize")
    driver.wait_control(hwnd=background, want_visible=1)
    second = driver.start('"%s" -l%s' % (wizard.gui.windows_path(medium.setup_exe),
                                         wizard.language))
    assert driver.wait_exit(second, timeout=20000) == 0
    state = driver.info(hwnd=background)
    assert not state["iconic"] and state["foreground"]
    # Only the first setup has windows.
    assert not driver.windows(pid=second)
    assert wizard.quit() == 0


def test_gradient_bands_of_a_700_pixel_background(gui, medium):
    """700 pixels of client height give bands of 22 pixels; the last one is cut."""
    from wizard import Wizard

    def run(shot):
        with gui.driver() as driver:
            wizard = Wizard(gui, driver, medium, "eng", "gradient_")
            wizard.start("-leng")
            try:
                wizard.wait_main()
                picture = gui.picture(wizard.shot_prefix + shot)
                found = check_gradient(gui, wizard, picture)
                assert wizard.quit() == 0
            finally:
                driver.kill(wizard.pid)
        return found

    height, _ = run("768")
    caption = gui.size[1] - height   # what the maximised window's frame takes
    gui.set_desktop_size(gui.size[0], 700 + caption)
    try:
        assert run("700") == (700, 22)
    finally:
        gui.set_desktop_size(*gui.size)


# ---------------------------------------------------------------- languages

def test_language_dialog_lists_sorted_and_preselects_default(driver, wizard, medium):
    languages = medium.ini("language.ini")
    languages.set("Language", "Lang00", "English;" + wizard.language)
    languages.set("Language", "Lang01", "Deutsch;" + wizard.language)
    languages.set("Language", "Lang02", None)
    languages.set("Language", "Lang03", "Other;oth")
    languages.set("Language", "Default", "Eng")
    wizard.start()
    dialog = wizard.language_dialog()
    listing = driver.controls(dialog)
    assert listing["title"] == "Language select"
    ids = {c["id"]: c for c in listing["controls"]}
    assert ids[1115]["text"] == "Please select your language."
    assert ids[1114]["items"] == ["Deutsch", "English"]
    assert ids[1114]["selection"] == 1 and ids[1]["enabled"]
    wizard.gui.screenshot(wizard.shot_prefix + "language")
    driver.click(window=dialog, id=1)
    wizard.wait_main()
    wizard.check_frame(0)
    assert wizard.quit() == 0


def test_language_default_matching_nothing_disables_ok_and_cancel_ends(driver, wizard, medium):
    medium.ini("language.ini").set("Language", "Default", "Klingon")
    wizard.start()
    dialog = wizard.language_dialog()
    ok = driver.info(window=dialog, id=1)["window"]
    assert not ok["enabled"]
    driver.select(window=dialog, id=1114, index=0)
    driver.wait_control(window=dialog, id=1, want_enabled=1)
    driver.click(window=dialog, id=2)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0
    caption = wizard.msg.get("TITLE", "WELCOME")
    assert driver.wait_window(title=caption, pid=wizard.pid, timeout=0, check=False)["ok"] is False


@pytest.mark.parametrize("argument", ["-L", "-lENG"])
def test_language_from_the_command_line(driver, wizard, medium, argument):
    # -L alone: the language files lie beside setup.exe.
    if argument == "-L":
        for name in ("message.ini", "license.txt", "copy_ns.ini"):
            (medium.folder / name).write_bytes((medium.folder / wizard.language / name)
                                               .read_bytes())
        medium.ini("message.ini").set("TITLE", "WELCOME", "Beside setup")
        wizard.msg = medium.ini("message.ini")
    else:
        argument = "-l" + wizard.language.upper()
    wizard.start(argument)
    # The wizard opens with nobody answering a language dialog, in the texts
    # of the named folder.
    wizard.wait_main()
    assert wizard.caption() == wizard.msg.get("TITLE", "WELCOME")
    wizard.check_frame(0)
    assert wizard.quit() == 0


# ---------------------------------------------------------------- group page

def test_group_page_refuses_invalid_names(driver, wizard, medium):
    wizard.start("-l" + wizard.language)
    wizard.wait_main()
    wizard.go_to(3)
    refused = ["Tools\\Extra", "", "tool.", " tool"]
    if wizard.gui.locale == "ja":
        refused += ["表示", "ソフト"]    # second bytes 0x5C in Shift_JIS
    for name in refused:
        driver.settext(window=wizard.pages[3], id=1040, text=name)
        driver.click(hwnd=wizard.buttons[NEXT])
        box, text = wizard.message_box("TITLE_ERROR")
        assert text == message_text(wizard.msg.get("MessageBox", "INPUT_ERROR")), name
        if name == refused[0]:
            wizard.gui.screenshot(wizard.shot_prefix + "input_error")
        wizard.answer(box, IDOK)
        assert wizard.current_page() == 3, name
        assert wizard.page_control(3, 1040)["text"] == name
    accepted = "テスト" if wizard.gui.locale == "ja" else "Tarnwick Tools"
    driver.settext(window=wizard.pages[3], id=1040, text=accepted)
    wizard.next(expect=5)
    assert wizard.quit() == 0


@pytest.mark.parametrize("version, listed", [
    pytest.param(None, "Common Programs", id="nt"),
    pytest.param("win98", "Programs", id="win98",
                 marks=pytest.mark.wine_env(version="win98")),
])
def test_existing_groups_come_from_the_programs_folder_of_the_windows_family(
        gui, driver, wizard, version, listed):
    """NT lists the machine's Programs folder for an all-users installation; the 9x
    family always the user's own."""
    folders = {}
    for key, value in ((r"HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer"
                        r"\Shell Folders", "Common Programs"),
                       (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
                        r"\Shell Folders", "Programs")):
        folders[value] = unix_of(gui, gui.reg_query(key, value))
        (folders[value] / ("GT only in " + value)).mkdir(parents=True, exist_ok=True)
    wizard.start("-l%s NoLic" % wizard.language)
    wizard.wait_main()
    wizard.go_to(3)
    items = wizard.page_control(3, 1039)["items"]
    other = "Programs" if listed == "Common Programs" else "Common Programs"
    assert "GT only in " + listed in items and "GT only in " + other not in items, items
    assert wizard.quit() == 0


# ---------------------------------------------------------------- folder browser

def test_folder_browser(gui, driver, wizard, medium):
    only_files = gui.drive_c / "gt_only_files"
    only_files.mkdir(exist_ok=True)
    (only_files / "readme.txt").write_text("x")
    msg = wizard.msg
    # The script may name the folder without the Program Files prefix.
    medium.ini(wizard.language + "/copy_ns.ini").set("Directry", "DstDirectry",
                                                     "Dravelstone\\Tarnwick")
    wizard.start("-l" + wizard.language)
    wizard.wait_main()
    wizard.go_to(2)
    destination = wizard.page_control(2, 1036)["text"]
    program_files = gui.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion",
                                  "ProgramFilesDir").replace("%SystemDrive%", "C:")
    assert destination == program_files + "\\Dravelstone\\Tarnwick"

    def open_browser():
        driver.click(window=wizard.pages[2], id=1035)
        return driver.wait_window(title=msg.get("TITLE", "DIRECTRY"), pid=wizard.pid)["hwnd"]

    browser = open_browser()
    listing = driver.controls(browser)
    ids = {c["id"]: c for c in listing["controls"]}
    assert ids[1048]["text"] == control_text(msg.get("static", "FOLDER_01"))
    assert ids[1049]["text"] == msg.get("LABEL", "FOLDER")
    assert ids[1050]["text"] == msg.get("LABEL", "PATH")
    assert ids[1]["text"] == msg.get("button", "OK")
    assert ids[2]["text"] == msg.get("button", "CANCEL")
    assert ids[1010]["text"] == destination and ids[1010]["limit"] == 230
    gui.screenshot(wizard.shot_prefix + "folder_browser")

    # Fixed drives only; the deepest existing folder of the path is selected.
    items = driver.tree(window=browser, id=1038)
    roots = [i["text"] for i in items if i["level"] == 0]
    fixed = [root[:2] for root, kind in driver.drives() if kind == DRIVE_FIXED]
    assert sorted(roots) == sorted(fixed)
    selected = [i["path"] for i in items if i["selected"]]
    assert selected == ["C:\\Program Files"], selected

    # Expanding twice adds the sub-folders once; a folder of files loses its button.
    for key in ("ADD", "SUBTRACT", "ADD"):
        driver.tree_select("C:\\windows", key=key, window=browser, id=1038)
    children = [i["text"] for i in driver.tree(window=browser, id=1038)
                if i["path"].lower().startswith("c:\\windows\\") and i["level"] == 2]
    on_disk = [p.name for p in (gui.drive_c / "windows").iterdir() if p.is_dir()]
    assert sorted(children, key=str.lower) == sorted(on_disk, key=str.lower)
    driver.wait_control(window=browser, id=1010, want_text="C:\\windows\\")

    # A drive puts its root into the edit.
    driver.tree_select("C:", window=browser, id=1038)
    driver.wait_control(window=browser, id=1010, want_text="C:\\")
    driver.tree_select("C:\\gt_only_files", key="ADD", window=browser, id=1038)
    item = [i for i in driver.tree(window=browser, id=1038)
            if i["path"].lower() == "c:\\gt_only_files"]
    assert item and item[0]["children"] == 0
    driver.wait_control(window=browser, id=1010, want_text="C:\\gt_only_files\\")

    # OK refuses invalid typed paths and keeps the dialog and the text.
    for typed in ("C:\\a\\\\b", "C:\\tool.\\", "C:\\a:b"):
        driver.settext(window=browser, id=1010, text=typed)
        driver.click(window=browser, id=1)
        box, _ = wizard.message_box("TITLE_ERROR")
        wizard.answer(box, IDOK)
        assert driver.info(window=browser, id=1010)["window"]["text"] == typed

    # Cancel keeps the destination.
    driver.click(window=browser, id=2)
    driver.wait_gone(browser)
    assert wizard.page_control(2, 1036)["text"] == destination

    # OK with a valid path stores it.
    browser = open_browser()
    driver.settext(window=browser, id=1010, text="C:\\Tarnwick Test\\")
    driver.click(window=browser, id=1)
    driver.wait_gone(browser)
    driver.wait_control(window=wizard.pages[2], id=1036, want_text="C:\\Tarnwick Test\\")
    assert wizard.quit() == 0


# ---------------------------------------------------------------- Japanese

@pytest.mark.wine_env(locale="ja")
def test_japanese_wizard_through_the_language_dialog(gui, driver, wizard, medium):
    msg = wizard.msg
    wizard.start()
    dialog = wizard.language_dialog()
    gui.screenshot(wizard.shot_prefix + "0_language")
    driver.select(window=dialog, id=1114, text="Japanese")
    driver.click(window=dialog, id=1)
    wizard.wait_main()
    wizard.check_frame(0)
    check_fonts(wizard, 0, msg.get("FONT", "Standard"))
    picture = gui.picture(wizard.shot_prefix + "1_welcome")
    check_gradient(gui, wizard, picture)
    wizard.next(expect=1)
    wizard.check_frame(1)
    gui.screenshot(wizard.shot_prefix + "1b_licence")
    wizard.next(expect=2)
    wizard.check_frame(2)
    gui.screenshot(wizard.shot_prefix + "2_destination")
    wizard.next(expect=3)
    wizard.check_frame(3)
    gui.screenshot(wizard.shot_prefix + "3_group")
    wizard.next(expect=5)
    wizard.check_frame(5)
    gui.screenshot(wizard.shot_prefix + "5_settings")
    driver.click(hwnd=wizard.buttons[CANCEL])
    box, text = wizard.message_box()
    assert text == message_text(msg.get("MessageBox", "QUIT_SETUP"))
    gui.screenshot(wizard.shot_prefix + "question")
    wizard.answer(box, IDYES)
    assert driver.wait_exit(wizard.pid, timeout=20000) == 0


@pytest.mark.wine_env(locale="ja")
def test_japanese_group_page_refuses_backslash_bytes(driver, wizard, medium):
    test_group_page_refuses_invalid_names(driver, wizard, medium)


# Characters no line may start with, and those no line may end with.
NO_LINE_START = "、。，．・：；？！）」』】〕］｝ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ"
NO_LINE_END = "（「『【〔［｛"


@pytest.mark.wine_env(locale="ja")
def test_japanese_texts_break_by_the_japanese_rules(gui, driver, wizard, medium):
    # A text with brackets and punctuation where the control would break it.
    messages = medium.messages("jpn")
    long_text = ("このウィザードは、ネットワークスキャナで読み取った画像を「電子メール」で送る"
                 "プログラム（Tarnwick スキャン to メール）をインストールします。続ける前に、"
                 "ほかのプログラムをすべて終了してください。")
    messages.set("Static", "ADMINWEL_02", long_text)
    wizard.start("-ljpn")
    wizard.wait_main()
    wizard.check_frame(0)
    shown = wizard.page_control(0, 1004)["text"]
    lines = shown.split("\r\n")
    assert len(lines) > 1, shown
    for before, after in zip(lines, lines[1:]):
        assert after[0] not in NO_LINE_START, lines
        assert before[-1] not in NO_LINE_END, lines
    # No break inside the bracket pairs, which fit a line.
    for pair in ("「電子メール」", "（Tarnwick スキャン to メール）"):
        assert any(pair in line for line in lines), lines
    wizard.shot("japanese_line_breaks")
    assert wizard.quit() == 0
