"""Many downloads at once, under a remote client that does as it pleases."""

import contextlib
import hashlib
import os
import re
import resource
import socket
import time
from pathlib import Path

import pytest
from support.control import ControlFile
from support.data import KIB, MIB
from support.ftp import Pyftpdlib
from support.remote import Remote, b64, request
from support.servers import IN_CHUNKS
from support.torrents import peer_options

AT_ONCE = 200
BATCH = 20
BATCHES = int(os.environ.get("KORVO_LOAD_CALLS", 400)) // BATCH

LOCATIONS = f"""
keepalive_timeout 0;
location /kept/ {{ alias www/; keepalive_timeout 60; }}
location /crawl/ {{ alias www/; limit_rate 20k; }}
location /chunked/ {{ alias www/; limit_rate 100k; {IN_CHUNKS} }}
"""

CHANGES = [
    {"max-download-limit": "50K"},
    {"max-download-limit": "0"},
    {"split": "2", "max-connection-per-server": "2"},
    {"enable-http-pipelining": "true"},
    {"enable-mmap": "true"},
    {"file-allocation": "trunc"},
    {"bt-max-peers": "1"},
]
GLOBAL_CHANGES = [
    {"max-concurrent-downloads": str(AT_ONCE // 2)},
    {"max-concurrent-downloads": str(AT_ONCE)},
    {"max-overall-download-limit": "10M"},
    {"max-overall-download-limit": "0"},
    {"bt-max-open-files": "2"},
]


def descriptors(process):
    return len(os.listdir(f"/proc/{process.pid}/fd"))


class Client:
    """Gives each download a folder of its own; `expected` has the files that belong in each."""

    def __init__(self, remote, chance, urls, torrents):
        self._remote = remote
        self._chance = chance
        self._urls = urls
        self._torrents = torrents
        self.expected = {}

    def addition(self, url=None):
        """The call that adds a download."""
        pick = self._chance.choice
        directory = self._remote.dir / str(len(self.expected))
        options = {"dir": str(directory)}
        if not url and self._chance.random() < 0.2:
            torrent = pick(self._torrents)
            self.expected[directory] = torrent.files
            options["max-download-limit"] = pick(["0", "50K"])
            by_file = ("addTorrent", b64(torrent.path.read_bytes()), [], options)
            return pick([by_file, ("addUri", [torrent.magnet], options)])
        url = url or pick(list(self._urls))
        content = self._urls[url]
        self.expected[directory] = {"file": content}
        if self._chance.random() < 0.3:
            options["checksum"] = f"sha-1={hashlib.sha1(content).hexdigest()}"
        return "addUri", [url], {**options, "out": "file"}

    def send(self, calls):
        """Ignores errors, as a download may be in no state for a call."""
        if calls:
            self._remote.post([request(*call) for call in calls])

    def meddle(self, batches):
        for _ in range(batches):
            # Calls that meet in one download, in one turn of the loop, are the likeliest to clash.
            gids = self._chance.choices(self._unfinished() or ["1" * 16], k=6)
            self.send([self._any_call(self._chance.choice(gids)) for _ in range(BATCH)])

    def _any_call(self, gid):
        pick = self._chance.choice
        if self._chance.random() < 0.25:
            return self.addition()
        if self._chance.random() < 0.02:
            return (pick(["pauseAll", "forcePauseAll", *["unpauseAll"] * 6, "saveSession"]),)
        return pick(
            [
                (pick(["pause", "forcePause"]), gid),
                ("unpause", gid),
                (pick(["remove", "forceRemove"]), gid),
                ("changeOption", gid, pick(CHANGES)),
                ("changeGlobalOption", pick(GLOBAL_CHANGES)),
                ("changePosition", gid, 0, "POS_SET"),
                ("changeUri", gid, 1, [pick(list(self._urls))], []),
                (pick(["tellStatus", "getFiles", "getPeers", "getServers"]), gid),
            ]
        )

    def _unfinished(self):
        listed = self._remote.call("tellWaiting", 0, 10**6, ["gid"])
        return [status["gid"] for status in listed + self._remote.call("tellActive", ["gid"])]

    def remove_all(self):
        def is_idle():
            self.send([("forceRemove", gid) for gid in self._unfinished()])
            return not self._unfinished()

        self._remote.process.wait_for(is_idle, "an empty queue", timeout=90)


@pytest.mark.timeout(240 + 6 * BATCHES)
@pytest.mark.parametrize("shutdown", ["shutdown", "forceShutdown"])
def test_a_busy_queue_stays_sound(shutdown, korvoc, start_nginx, seeded, spawn, chance, tmp_path):
    nginx = start_nginx(LOCATIONS)
    ftp = Pyftpdlib(spawn, tmp_path / "ftp", "127.0.0.1")
    small, large = nginx.put("small", 300 * KIB), nginx.put("large", 2 * MIB + 1)
    urls = {
        nginx.url("small"): small,
        nginx.url("slow/small", "localhost"): small,
        nginx.url("slow/large"): large,
        nginx.url("crawl/large"): large,
        nginx.url("chunked/small"): small,
        nginx.url("missing"): b"",
        ftp.url("file"): ftp.put("file", 300 * KIB),
    }
    torrents = [seeded({"a": 300 * KIB, "b": 1, "c": 200 * KIB}, f"t{n}") for n in range(6)]
    options = [f"-j{AT_ONCE}", "-x3", "-s3", "-k1M", "--no-file-allocation-limit=1M", "--seed-time=0"]
    options += ["--save-session=session", "--auto-save-interval=2", "--max-download-result=1000000"]
    remote = Remote(korvoc, *options, *peer_options(), "--ftp-reuse-connection=false")
    client = Client(remote, chance, urls, torrents)

    def has_completed():
        return {"status": "complete"} in remote.call("tellStopped", 0, 10**6, ["status"])

    def work():
        remote.call("changeGlobalOption", {"max-concurrent-downloads": str(AT_ONCE)})
        client.send([client.addition(nginx.url("crawl/large")) for _ in range(AT_ONCE // 2)])
        client.send([client.addition() for _ in range(AT_ONCE // 2)])
        remote.process.wait_for(has_completed, "a complete download")
        client.meddle(BATCHES)
        remote.call("unpauseAll")

    # The first torrent opens the peers' port for good, once for each address family.
    idle = descriptors(remote.process) + 2
    work()
    client.remove_all()
    remote.process.wait_for(lambda: descriptors(remote.process) <= idle, "descriptors to be closed")

    # Connections may stay in the pool from here on.
    urls[nginx.url("kept/small")] = small
    remote.call("changeGlobalOption", {"ftp-reuse-connection": "true"})
    work()
    remote.call(shutdown)
    process = remote.process.wait(expect=None, timeout=90)
    assert process.returncode >= 0, process.describe()

    completed = re.findall(rf"\|OK  \|.*\|({re.escape(str(korvoc.dir))}/\d+)/(\S+)", process.output)
    assert completed
    for directory, shown_name in completed:
        for name, content in client.expected[Path(directory)].items():
            # A stream of unknown length starts again under a new name after each pause.
            path = Path(directory, shown_name if name == "file" else name)
            identical = path.read_bytes() == content
            assert identical, f"{path} differs from its source"
    for control in korvoc.dir.glob("*/*.korvo"):
        ControlFile(control).assert_truthful(control.parent, client.expected[control.parent])


def test_running_out_of_descriptors_fails_only_downloads(korvoc, nginx, seeded):
    content = nginx.put("file", 400 * KIB)
    torrent = seeded({name: 20 * KIB for name in "abcdefgh"})
    remote = Remote(korvoc, "-j100", "--auto-save-interval=1", "--seed-time=0", *peer_options())
    remote.call("addTorrent", b64(torrent.path.read_bytes()), [], {"bt-stop-timeout": "2", "pause": "true"})
    gids = [
        remote.call("addUri", [nginx.url("slow/file", host)], {"out": f"{host}-{number}", "pause": "true"})
        for number in range(20)
        for host in ("127.0.0.1", "localhost")
    ]

    pid = remote.process.pid
    limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    # A connection made later could not be accepted.
    with remote.websocket() as client:
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (descriptors(remote.process) + 15, limits[1]))
        client.call("unpauseAll")
        remote.process.wait_for(lambda: client.call("getGlobalStat")["numStopped"] == "41", "the end")
    resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)

    statuses = [remote.call("tellStatus", gid) for gid in gids]
    assert any("Too many open files" in status["errorMessage"] for status in statuses)
    statuses.append(remote.wait_for(remote.call("addUri", [nginx.url("file")]), status="complete"))
    for status in statuses:
        if status["status"] == "complete":
            identical = korvoc.read(status["files"][0]["path"]) == content
            assert identical, status
    assert remote.process.stop().returncode >= 0


def test_a_client_that_cannot_be_accepted_waits_without_spinning_the_loop(korvoc):
    remote = Remote(korvoc, "--console-log-level=debug")
    process, failure = remote.process, "Error in accepting connection"
    limits = resource.prlimit(process.pid, resource.RLIMIT_NOFILE)
    resource.prlimit(process.pid, resource.RLIMIT_NOFILE, (descriptors(process), limits[1]))
    with contextlib.ExitStack() as clients:
        for _ in range(5):
            clients.enter_context(socket.create_connection(("127.0.0.1", remote.port)))
        process.wait_for(lambda: process.output.count(failure) >= 2, "a second attempt")
        time.sleep(0.2)
        assert process.output.count(failure) < 50
    resource.prlimit(process.pid, resource.RLIMIT_NOFILE, limits)
    remote.call("getVersion")
