"""End-to-end harness: runs the real mailer.exe and tolvexctl.exe under Wine.

Environment:
  TOLVEX_BUILD_DIR    x86_64 build folder (mailer/mailer.exe, tools/tolvexctl.exe)
  TOLVEX_SOURCE_DIR   source tree (data/ and scripts/)
  TOLVEX_WINEPREFIX   Wine prefix to use; default: <build>/e2e-wineprefix

Fixtures:
  wine   one per session: the prefix, a warm wineserver, locale and Windows
         version switching, path mapping, program runs.
  inst   one per test: a fresh installation in its own folder under C:\\
         (settings reset and rewritten, address books, tarnwick.ini, log file).
  certs  one per module: test certificates (tests/support/test_certificates.py)
         whose CA the prefix trusts while the module runs.

A test that needs another system language or Windows version says so with
    @pytest.mark.wine_env(locale="ja", version="winxp")
(locale: "en", "de" or "ja"; version: None for Wine's default, "win98",
"win2k", "winxp", ...). Tests are regrouped by this marker so that the
wineserver restarts as rarely as possible.
"""
import itertools
import os
import pathlib

import pytest

import test_certificates
from helpers import (Installation, Wine, DEFAULT_DESTINATIONS, DEFAULT_SENDERS)

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("TOLVEX_SOURCE_DIR", HERE.parents[1]))
BUILD_DIR = pathlib.Path(os.environ.get("TOLVEX_BUILD_DIR", SOURCE_DIR / "build" / "x86_64"))

LOCALE_ORDER = {"en": 0, "de": 1, "ja": 2}
_install_numbers = itertools.count(1)


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "wine_env(locale='en', version=None): system language (en, de, ja) and "
        "Windows version (None, win98, win2k, winxp, ...) the test runs under")


def wine_env_of(node):
    marker = node.get_closest_marker("wine_env")
    kwargs = dict(marker.kwargs) if marker else {}
    return kwargs.get("locale", "en"), kwargs.get("version")


def pytest_collection_modifyitems(session, config, items):
    # Stable: tests keep their order within one environment.
    items.sort(key=lambda item: (LOCALE_ORDER.get(wine_env_of(item)[0], 9),
                                 wine_env_of(item)[1] or ""))


@pytest.fixture(scope="session")
def wine():
    tolvexctl = BUILD_DIR / "tools" / "tolvexctl.exe"
    if not tolvexctl.exists():
        pytest.fail(f"{tolvexctl} is missing: build the x86_64 tree first")
    prefix = os.environ.get("TOLVEX_WINEPREFIX") or str(BUILD_DIR / "e2e-wineprefix")
    own_prefix = not os.environ.get("TOLVEX_WINEPREFIX")
    session = Wine(prefix=prefix, build_dir=BUILD_DIR, source_dir=SOURCE_DIR)
    session.start("en")
    yield session
    if own_prefix:
        session.stop()
    else:
        # Leave a shared prefix as the other tests expect it.
        session.ensure("en", None)


@pytest.fixture
def inst(wine, request, tmp_path):
    """A fresh installation for one test, under the test's wine_env."""
    locale, version = wine_env_of(request.node)
    wine.ensure(locale, version)
    folder = "C:\\tolvex_e2e_%d_%d" % (os.getpid(), next(_install_numbers))
    installation = Installation(wine, folder, tmp_path)
    installation.setup(destinations=DEFAULT_DESTINATIONS, senders=DEFAULT_SENDERS)
    yield installation
    installation.remove()


@pytest.fixture(scope="module")
def certs(tmp_path_factory, wine):
    """Test certificates with their CA trusted by the prefix for one module."""
    made = test_certificates.make_certificates(tmp_path_factory.mktemp("certs"))
    ca = wine.windows_path(made["ca"][0])
    wine.ctl("trust-ca", ca)
    yield made
    wine.ctl("trust-ca", ca, "--remove")
