"""The fixtures that every end-to-end test can use. All they start ends with the test."""

import itertools
import os
import random
from pathlib import Path

import pytest

pytest.register_assert_rewrite("support")

from support.data import CertificateAuthority
from support.faults import Faults
from support.isolation import isolate
from support.korvoc import Korvoc
from support.process import SANITIZER_REPORT, Process, release_ports
from support.proxy import Tinyproxy
from support.servers import Nginx, ScriptedServer
from support.torrents import Libtorrent, Torrent, Tracker


def pytest_collection_modifyitems(items):
    isolate(items)


@pytest.fixture(autouse=True)
def home(tmp_path, monkeypatch):
    """Keeps the user's own configuration, credentials and proxies away from the test."""
    path = tmp_path / "home"
    path.mkdir()
    monkeypatch.setenv("HOME", str(path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(path / ".config"))
    monkeypatch.setenv("XDG_CACHE_HOME", str(path / ".cache"))
    monkeypatch.setenv("LC_ALL", "C.UTF-8")
    suppressions = Path(__file__).with_name("leak-suppressions.txt")
    monkeypatch.setenv("LSAN_OPTIONS", f"suppressions={suppressions}:print_suppressions=0")
    for scheme in ("http", "https", "ftp", "all", "no"):
        monkeypatch.delenv(f"{scheme}_proxy", raising=False)
        monkeypatch.delenv(f"{scheme}_proxy".upper(), raising=False)
    yield path
    release_ports()


@pytest.fixture
def chance():
    """A random generator. A failed test shows its seed, which KORVO_SEED sets."""
    seed = os.environ.get("KORVO_SEED") or str(random.SystemRandom().getrandbits(32))
    print(f"KORVO_SEED={seed}")
    return random.Random(seed)


@pytest.fixture
def spawn(tmp_path):
    """spawn(program, *args, env=..., cwd=...) starts a Process. A sanitizer report fails the test."""
    started = []

    def start(*args, **popen_args):
        output = tmp_path / f"{Path(args[0]).name}-{len(started)}.out"
        started.append(Process(args, output, **popen_args))
        return started[-1]

    yield start
    for process in started:
        process.kill()
    for process in started:
        assert not SANITIZER_REPORT.search(process.output), process.describe()


@pytest.fixture
def make_korvoc(spawn, tmp_path):
    """make_korvoc(name) gives a Korvoc with a download folder of its own."""
    return lambda name: Korvoc(spawn, tmp_path / name)


@pytest.fixture
def korvoc(make_korvoc):
    return make_korvoc("downloads")


@pytest.fixture
def start_nginx(spawn, tmp_path):
    """start_nginx(directives="", tls=None) gives a listening Nginx."""
    numbers = itertools.count()
    return lambda *args, **kwargs: Nginx(spawn, tmp_path / f"nginx{next(numbers)}", *args, **kwargs)


@pytest.fixture
def nginx(start_nginx):
    return start_nginx()


@pytest.fixture
def tinyproxy(spawn, tmp_path):
    return Tinyproxy(spawn, tmp_path)


@pytest.fixture
def serve():
    """serve(handler) gives a listening ScriptedServer."""
    servers = []

    def start(*args, **kwargs):
        servers.append(ScriptedServer(*args, **kwargs))
        return servers[-1]

    yield start
    for server in servers:
        server.close()


@pytest.fixture
def faults(tmp_path):
    return Faults(tmp_path / "faults")


@pytest.fixture
def authority(tmp_path):
    return CertificateAuthority(tmp_path / "authority")


@pytest.fixture
def make_torrent(tmp_path):
    """make_torrent(name, content, ...) gives a Torrent."""
    return lambda *args, **kwargs: Torrent(tmp_path, *args, **kwargs)


@pytest.fixture
def start_libtorrent(tmp_path):
    """start_libtorrent(host="127.0.0.1", **settings) gives a listening Libtorrent."""
    sessions = []

    def start(*args, **kwargs):
        sessions.append(Libtorrent(tmp_path / f"libtorrent{len(sessions)}", *args, **kwargs))
        return sessions[-1]

    yield start
    for session in sessions:
        session.close()


@pytest.fixture
def start_tracker(serve):
    """start_tracker(peers=(), introduce=True, interval=1) gives a listening Tracker."""
    return lambda *args, **kwargs: Tracker(serve, *args, **kwargs)


@pytest.fixture
def seeded(make_torrent, start_libtorrent, start_tracker):
    """seeded(content, name="t", ...) gives a Torrent whose `tracker` names a seeder."""

    def make(content, name="t", **layout):
        seeder = start_libtorrent()
        seeder.seed(make_torrent(name, content, **layout))
        tracker = start_tracker([seeder.address], introduce=False)
        torrent = make_torrent(name, content, trackers=[tracker.url], **layout)
        torrent.tracker = tracker
        return torrent

    return make
