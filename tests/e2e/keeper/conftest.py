"""The token keeper's tests run in a prefix of their own: they register a
service with automatic start and restart the wineserver, which would start
it in any other test that shares the prefix."""
import os
import pathlib

import pytest

from helpers import Wine

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("TOLVEX_SOURCE_DIR", HERE.parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", SOURCE_DIR / "build" / "x86_64"))


@pytest.fixture(scope="session")
def wine():
    session = Wine(prefix=BUILD_DIR / "keeper-wineprefix", build_dir=BUILD_DIR, source_dir=SOURCE_DIR)
    session.start("en")
    yield session
    session.stop()
