"""Paths of a Wine prefix as the Unix side sees them."""


def unix_of_drive_c(drive_c, windows_path):
    """The file behind a C:\\ path of the prefix whose drive_c folder is
    drive_c (a pathlib.Path), names matched without regard to case, as
    Windows matches them."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    path = drive_c
    for part in windows_path[3:].split("\\"):
        if part:
            matches = [e for e in path.iterdir() if e.name.lower() == part.lower()] \
                if path.is_dir() else []
            path = matches[0] if matches else path / part
    return path
