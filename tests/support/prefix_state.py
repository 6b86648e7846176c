"""What a Wine prefix holds: every file and folder of drive C and the whole
registry, so that a test or the demo can show what an installation and a
removal changed. Wine's own bookkeeping is left out of the comparison."""
import os
import pathlib
import subprocess
import tempfile

WINE64 = "/usr/lib/wine/wine64"

# What Wine itself changes while programs come and go: the display driver's
# date at each start of the desktop, the display device that each start of
# the desktop process records under a new identifier (volatile keys, gone
# when the wineserver ends), the system parameters of a session, and its
# record of the Linux menu entries it made for shortcuts (Wine's own
# bookkeeping outside Windows, which it keeps when a shortcut goes), and the
# counter of service processes that services.exe raises at each service start.
VOLATILE = ('"DriverDateData"', "\\CurrentControlSet\\Control\\Video\\{",
            "\\Software\\Wine\\Temporary System Parameters", "\\Software\\Wine\\MenuFiles ",
            "\\CurrentControlSet\\Control\\ServiceCurrent")


def windows_path(unix_path):
    return "Z:" + str(pathlib.Path(unix_path).resolve()).replace("/", "\\")


def files(drive_c):
    """Every file and folder below drive_c, in lower case (folders end with /)."""
    found = set()
    for folder, dirs, names in os.walk(drive_c):
        rel = os.path.relpath(folder, drive_c)
        for d in dirs:
            found.add(os.path.join(rel, d).lower() + "/")
        for n in names:
            found.add(os.path.join(rel, n).lower())
    return found


def registry(env):
    """{key: {value: data}} of the whole registry, as regedit exports it."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "all.reg"
        subprocess.run([WINE64, "regedit", "/E", windows_path(out)], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)
        text = out.read_bytes().decode("utf-16")
    keys, current, last = {}, None, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            keys[current] = {}
        elif current is not None and line.startswith(" ") and last is not None:
            keys[current][last] += line.strip()       # a continued hex value
        elif current is not None and "=" in line:
            last, value = line.split("=", 1)
            keys[current][last] = value
    return keys


def snapshot(drive_c, env):
    return files(drive_c), registry(env)


def registry_changes(before, after):
    changes = []
    for key in sorted(set(before) | set(after)):
        if key not in after:
            changes.append("removed key " + key)
        elif key not in before:
            changes.append("added key " + key)
        elif before[key] != after[key]:
            for name in sorted(set(before[key]) | set(after[key])):
                if before[key].get(name) != after[key].get(name):
                    changes.append("%s %s: %r -> %r" % (key, name, before[key].get(name),
                                                         after[key].get(name)))
    return [c for c in changes if not any(marker in c for marker in VOLATILE)]


def differences(before, after, allowed_files=()):
    """(files added, files gone, registry changes) between two snapshots."""
    added = sorted(after[0] - before[0] - set(allowed_files))
    gone = sorted(before[0] - after[0])
    return added, gone, registry_changes(before[1], after[1])
