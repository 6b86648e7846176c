"""What an ordinary user can put in the product's folders and the uninstall
list's leftovers must not turn the uninstaller against the user's files:
links (here Unix symbolic links, which Wine shows as reparse points) are
removed as links or refused, never entered, and the records of a finished
removal do not survive into the next installation's removal."""
import os
import shutil

from uninstall import EXIT_PARTIAL, EXIT_REMOVED


def first_free(ini, section, stem):
    """The number at which setup writes its next record: the first missing key."""
    number = 0
    while ini.get(section, "%s%02d" % (stem, number)):
        number += 1
    return number


def test_links_in_the_product_folders_are_never_entered(gui, driver, machine):
    """The log folder (a data folder, open to everyone) replaced by a link to
    the user's documents, a listed file replaced by a link to one of the
    user's files, and a listed folder that holds a listed file replaced by a
    link: afterwards every target and its files are untouched. What stayed
    is reported with the partial-removal exit code."""
    command = machine.install(file_utility="1")
    inst = machine.install_dir
    documents = machine.base + r"\UserDocs"
    user_files = {"letter.txt": b"the user's letter", "readme.txt": b"the user's readme",
                  "single.txt": b"the user's single file"}
    for name, data in user_files.items():
        machine.write(documents + "\\" + name, data)
    target = machine.unix(documents)
    shutil.rmtree(machine.unix(inst + r"\log"))
    os.symlink(target, machine.unix(inst + r"\log"))              # data folder
    machine.unix(inst + r"\tarnwick.ini").unlink()
    os.symlink(target / "single.txt", machine.unix(inst + r"\tarnwick.ini"))  # listed file
    shutil.rmtree(machine.unix(inst + r"\sub"))
    os.symlink(target, machine.unix(inst + r"\sub"))              # parent of sub\readme.txt

    log = machine.base + r"\removal.log"
    code = gui.run(command.split(" ") + ["-s", "-log" + log])
    machine.wait_finished(log)
    logged = machine.unix(log).read_bytes().decode(gui.codec)
    print(logged)   # shown when the test fails

    assert {p.name: p.read_bytes() for p in target.iterdir()} == user_files
    # Windows deletes a file link as a link. Wine would delete its target,
    # so there it is kept.
    link = machine.unix(inst + r"\tarnwick.ini")
    if "kept link %s\\tarnwick.ini" % inst in logged:
        assert os.path.islink(link)
    else:
        assert "deleted %s\\tarnwick.ini" % inst in logged and not os.path.lexists(link)
    assert "refused file %s\\sub\\readme.txt: a link, or inside one" % inst in logged
    # Windows removes a folder link as a link; Wine cannot, and keeps it.
    for folder in (inst + r"\log", inst + r"\sub"):
        assert ("removed link " + folder) in logged or ("kept link " + folder) in logged, folder
    # The rest went as always.
    assert not machine.exists(inst + r"\mailer.exe")
    assert not machine.exists(inst + r"\spool")
    assert code == EXIT_PARTIAL  # sub\readme.txt was kept


def test_records_of_a_finished_removal_do_not_reach_the_next_installation(gui, driver, machine):
    """Install into A, remove, the user puts a file named like one of ours
    into A, install into B (recorded at the first free numbers, as setup
    does), remove: the user's file in A stays. Only the flag and the entry's
    name are left of the product after a complete removal."""
    command = machine.install(file_utility="1")
    assert gui.run(command.split(" ") + ["-s"]) == EXIT_REMOVED
    machine.wait_finished()
    lst = machine.list
    for section, key in (("Files_Deliv", "FILE00"), ("Files_Deliv", "REGPATH00"),
                         ("Paths_Deliv", "PATH00"), ("UNINSTALL_Files_Deliv", "PATH"),
                         ("Extra_Deliv", "Folder00")):
        assert lst.get(section, key) == "", (section, key)
    assert lst.get("Utility", "DelivUtility") == "0"
    # The sibling product's records are not this removal's.
    assert lst.get("Files_File", "FILE00") == machine.base + r"\FileUtil\fileutil.exe"

    users_program = machine.write(machine.install_dir + r"\mailer.exe", b"the user's own program")
    second = machine.base + r"\Second"
    machine.write(second + r"\mailer.exe", b"product file")
    for section, stem, value in (("Files_Deliv", "FILE", second + r"\mailer.exe"),
                                 ("Paths_Deliv", "PATH", second)):
        lst.set(section, "%s%02d" % (stem, first_free(lst, section, stem)), value)
    lst.set("UNINSTALL_Files_Deliv", "PATH", second)
    lst.set("Utility", "DelivUtility", "1")
    program = machine.copy_uninstaller(machine.base + r"\Again")
    assert gui.run([program, "-cFiles_Deliv", "-f" + machine.list_path, "-s"]) == EXIT_REMOVED
    assert users_program.read_bytes() == b"the user's own program"
    assert not machine.exists(second)
