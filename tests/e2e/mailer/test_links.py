"""Links in the folders that every account may write (spool, log, work, the
address books' folder) and an installation folder others may change: the
mailer opens nothing through them. Each link's target keeps every byte, no
mail goes out, the job stays in the spool folder and the run ends with 25,
its log record naming what was refused. Under Wine a Unix symbolic link looks
like a plain file or folder to programs; the final path of the open handle
shows where it leads."""
import os
import shutil
import stat
import time

import pytest

import mail_sink

SCAN = b"II*\x00" + bytes(range(256)) * 4
SECRET = b"another account's file\r\n" * 40


@pytest.fixture
def sink(inst, tmp_path):
    controller, handler, port = mail_sink.start_sink(folder=str(tmp_path / "mail"))
    inst.settings("--port", str(port))
    yield handler
    controller.stop()


def place_job(inst, name="scan0090.tif"):
    """The job and its scan in the spool folder, as the delivery utility leaves them."""
    base = name.split(".")[0]
    job = inst.job(name=base + ".dat", from_="1", to="1", subject="S", body="B")
    shutil.copyfile(job, os.path.join(inst.spool, base + ".dat"))
    with open(os.path.join(inst.spool, name), "wb") as f:
        f.write(SCAN)
    return name


def outside_file(tmp_path, name="secret.txt"):
    path = tmp_path / "outside" / name
    path.parent.mkdir(exist_ok=True)
    path.write_bytes(SECRET)
    return path


def link(kind, target, where):
    if os.path.lexists(where):
        os.unlink(where)
    if kind == "symbolic":
        os.symlink(target, where)
    else:
        os.link(target, where)


def statuses(inst):
    path = os.path.join(inst.log_folder, "Tolvex.log")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        text = f.read().decode("cp1252")
    # A job whose file was not read has no recipients: "TO: " then runs on
    # into the status on the same line.
    return [line[line.index("STATUS: "):] for line in text.split("\r\n") if "STATUS: " in line]


def assert_refused(inst, handler, result, spool_entries, logged=None):
    assert result.returncode == 25, result
    time.sleep(0.3)
    assert handler.messages == []
    assert sorted(os.listdir(inst.spool)) == sorted(spool_entries)
    if logged:
        (status,) = statuses(inst)
        assert logged in status and "refused" in status, status


@pytest.mark.parametrize("kind", ["symbolic", "hard"])
@pytest.mark.parametrize("place", ["log", "transcript", "scan", "job"])
def test_a_link_in_place_of_a_file_is_refused(inst, sink, tmp_path, kind, place):
    secret = outside_file(tmp_path)
    inst.settings("--smtp-trace", "1")
    name = place_job(inst)
    where = {"log": os.path.join(inst.log_folder, "Tolvex.log"),
             "transcript": os.path.join(inst.log_folder, "SmtpTrace.log"),
             "scan": os.path.join(inst.spool, name),
             "job": os.path.join(inst.spool, "scan0090.dat")}[place]
    link(kind, secret, where)
    before = os.stat(secret)
    result = inst.deliver("-F", name)
    # A refused log file cannot take the record that says so.
    logged = None if place == "log" else inst.folder + "\\" + {"transcript": "Log\\SmtpTrace.log",
                                                               "scan": "Spool\\" + name,
                                                               "job": "Spool\\scan0090.dat"}[place]
    assert_refused(inst, sink, result, [name, "scan0090.dat"], logged)
    assert secret.read_bytes() == SECRET
    assert os.stat(secret).st_mtime == before.st_mtime
    assert os.path.lexists(where)
    if place in ("scan", "job"):
        assert os.listdir(inst.work) == []


@pytest.mark.parametrize("folder", ["Spool", "Log", "Work"])
def test_a_link_in_place_of_a_folder_is_refused(inst, sink, tmp_path, folder):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "kept.txt").write_bytes(SECRET)
    name = place_job(inst)
    real = os.path.join(inst.path, folder)
    if folder == "Spool":
        # The job moves along: only the folder is in the wrong place.
        for entry in os.listdir(real):
            shutil.move(os.path.join(real, entry), elsewhere / entry)
    if folder == "Log":
        shutil.copyfile(os.path.join(real, "Tolvex.log"), elsewhere / "Tolvex.log")
    shutil.rmtree(real)
    os.symlink(elsewhere, real)
    before = {entry: (elsewhere / entry).read_bytes() for entry in os.listdir(elsewhere)}
    result = inst.deliver("-F", name)
    assert result.returncode == 25, result
    time.sleep(0.3)
    assert sink.messages == []
    assert {entry: (elsewhere / entry).read_bytes() for entry in os.listdir(elsewhere)} == before
    assert os.path.exists(os.path.join(inst.spool, name))
    if folder != "Log":
        (status,) = statuses(inst)
        assert inst.folder + "\\" + folder + " refused" in status, status


@pytest.mark.wine_env(version="winxp")
def test_a_link_in_place_of_the_address_book_folder_is_refused(inst, sink, tmp_path):
    books = inst.wine.unix_path(inst.address_book_folder("winxp"))
    moved = str(books) + ".real"
    elsewhere = tmp_path / "books_elsewhere"
    shutil.copytree(books, elsewhere)
    before = {entry: (elsewhere / entry).read_bytes() for entry in os.listdir(elsewhere)}
    name = place_job(inst)
    os.rename(books, moved)
    try:
        os.symlink(elsewhere, books)
        result = inst.deliver("-F", name)
    finally:
        os.unlink(books)
        os.rename(moved, books)
    assert result.returncode == 25, result
    time.sleep(0.3)
    assert sink.messages == []
    assert {entry: (elsewhere / entry).read_bytes() for entry in os.listdir(elsewhere)} == before
    assert sorted(os.listdir(inst.spool)) == sorted([name, "scan0090.dat"])
    (status,) = statuses(inst)
    assert "DeliveryUtility refused" in status, status


def test_links_at_leftover_work_file_names_are_left_alone(inst, sink, tmp_path):
    # The run makes its work files new under names with a random part; a
    # link planted at a name a killed run would have left is not deleted,
    # nor is its target touched, and the delivery goes on.
    secret = outside_file(tmp_path)
    planted = [os.path.join(inst.work, "TOLVEX_DESTADDR_INFO1_01_7ffffff0.tmp"),
               os.path.join(inst.work, "TOLVEX_DESTNAME_INFO1_01_7ffffff0_00000000.tmp")]
    link("symbolic", secret, planted[0])
    link("hard", secret, planted[1])
    name = place_job(inst)
    result = inst.deliver("-F", name)
    assert result.returncode == 0, result
    sink.wait_for(1)
    assert secret.read_bytes() == SECRET
    assert all(os.path.lexists(path) for path in planted)
    assert sorted(os.listdir(inst.work)) == sorted(os.path.basename(path) for path in planted)


def test_an_installation_folder_others_may_change_is_refused(inst, sink):
    # Wine derives a folder's access list from its Unix mode: 777 shows as
    # Everyone with the right to add and delete files.
    name = place_job(inst)
    mode = stat.S_IMODE(os.stat(inst.path).st_mode)
    os.chmod(inst.path, 0o777)
    try:
        result = inst.deliver("-F", name)
    finally:
        os.chmod(inst.path, mode)
    assert result.returncode == 25, result
    time.sleep(0.3)
    assert sink.messages == []
    assert sorted(os.listdir(inst.spool)) == sorted([name, "scan0090.dat"])
    (status,) = statuses(inst)
    assert ("the installation folder %s is refused: S-1-1-0 may change it" % inst.folder) in status, status
    # The same installation, closed again, delivers.
    result = inst.deliver("-F", name)
    assert result.returncode == 0, result
    sink.wait_for(1)
