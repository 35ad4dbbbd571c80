"""Many downloads at once, under a remote client that does as it pleases."""

import contextlib
import os
import resource

import pytest
from support.data import KIB, MIB
from support.ftp import Pyftpdlib
from support.remote import Remote, RpcError, b64
from support.torrents import peer_options

AT_ONCE = 200
CALLS = int(os.environ.get("KORVO_LOAD_CALLS", 300))

KEEP_ALIVE = "keepalive_timeout 0; location /kept/ { alias www/; keepalive_timeout 60; }"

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
    """Gives each download a folder of its own, and remembers what belongs there."""

    def __init__(self, remote, chance, urls, torrents):
        self._remote = remote
        self._chance = chance
        self._urls = urls
        self._torrents = torrents
        self._gids = []
        self.expected = {}

    def add(self):
        directory = self._remote.dir / str(len(self._gids))
        options = {"dir": str(directory)}
        if self._chance.random() < 0.1:
            torrent = self._chance.choice(self._torrents)
            files = torrent.files
            if self._chance.random() < 0.3:
                gid = self._remote.call("addUri", [torrent.magnet], options)
            else:
                gid = self._remote.call("addTorrent", b64(torrent.path.read_bytes()), [], options)
        else:
            url = self._chance.choice(list(self._urls))
            files = {"file": self._urls[url]}
            gid = self._remote.call("addUri", [url], {**options, "out": "file"})
        self._gids.append(gid)
        self.expected[str(directory)] = files

    def meddle(self, calls):
        pick = self._chance.choice
        for _ in range(calls):
            # Listing them reaches the downloads that a magnet link has started.
            if self._chance.random() < 0.02:
                self._gids += set(self._listed("tellActive")) - set(self._gids)
            gid = pick(self._gids[-2 * AT_ONCE :])
            call = pick(
                [
                    *[None] * 2,
                    *[("unpause", gid)] * 2,
                    (pick(["pause", "forcePause"]), gid),
                    (pick(["remove", "forceRemove"]), gid),
                    ("changeOption", gid, pick(CHANGES)),
                    ("changeGlobalOption", pick(GLOBAL_CHANGES)),
                    ("changePosition", gid, 0, "POS_SET"),
                    ("changeUri", gid, 1, [pick(list(self._urls))], []),
                    (pick(["tellStatus", "getFiles", "getPeers", "getServers"]), gid),
                ]
            )
            if self._chance.random() < 0.01:
                call = (pick(["pauseAll", "forcePauseAll", "unpauseAll", "unpauseAll", "saveSession"]),)
            if not call:
                self.add()
                continue
            # The download may be in no state for the call.
            with contextlib.suppress(RpcError):
                self._remote.call(*call)

    def _listed(self, method, *params):
        return [status["gid"] for status in self._remote.call(method, *params, ["gid"])]

    def drain(self):
        """Lets some more downloads complete, and then removes the others."""

        def is_idle():
            gids = self._listed("tellWaiting", 0, 10**6) + self._listed("tellActive")
            for gid in gids:
                with contextlib.suppress(RpcError):
                    self._remote.call("forceRemove", gid)
            return not gids

        self._remote.call("unpauseAll")
        self._remote.process.wait_for(self.completed, "a complete download")
        self._remote.process.wait_for(is_idle, "an empty queue", timeout=90)

    def completed(self):
        """The folders of the downloads that were reported complete."""
        stopped = self._remote.call("tellStopped", 0, 10**6, ["status", "dir", "files"])
        return [
            status["dir"]
            for status in stopped
            if status["status"] == "complete" and "[METADATA]" not in status["files"][0]["path"]
        ]

    def assert_content(self, directory):
        for name, content in self.expected[directory].items():
            with open(f"{directory}/{name}", "rb") as file:
                identical = file.read() == content
            assert identical, f"{directory}/{name} differs from its source"


@pytest.mark.parametrize("shutdown", ["shutdown", "forceShutdown"])
def test_a_busy_queue_stays_sound(shutdown, korvoc, start_nginx, seeded, spawn, chance, tmp_path):
    nginx = start_nginx(KEEP_ALIVE)
    ftp = Pyftpdlib(spawn, tmp_path / "ftp", "127.0.0.1")
    small, large = nginx.put("small", 600 * KIB), nginx.put("large", 2 * MIB + 1)
    urls = {
        nginx.url("small"): small,
        nginx.url("slow/small"): small,
        nginx.url("slow/small", "localhost"): small,
        nginx.url("slow/large"): large,
        nginx.url("missing"): None,
        ftp.url("file"): ftp.put("file", 300 * KIB),
    }
    torrents = [seeded({"a": 300 * KIB, "b": 1, "c": 200 * KIB}, f"t{n}") for n in range(3)]
    options = [f"-j{AT_ONCE}", "-x3", "-s3", "-k1M", "--auto-save-interval=1", "--seed-time=0"]
    options += ["--save-session=session", "--max-download-result=1000000", "--no-file-allocation-limit=1M"]
    remote = Remote(korvoc, *options, *peer_options(), "--ftp-reuse-connection=false")
    client = Client(remote, chance, urls, torrents)

    def work():
        for _ in range(AT_ONCE):
            client.add()
        client.meddle(CALLS)

    # The first torrent opens the peers' port for good, once for each address family.
    idle = descriptors(remote.process) + 2
    work()
    client.drain()
    remote.process.wait_for(lambda: descriptors(remote.process) <= idle, "descriptors to be closed")

    # Connections may stay in the pool from here on.
    urls[nginx.url("kept/small")] = small
    remote.call("changeGlobalOption", {"ftp-reuse-connection": "true"})
    work()
    completed = client.completed()
    remote.call(shutdown)
    assert remote.process.wait(expect=None, timeout=90).returncode >= 0, remote.process.describe()
    for directory in completed:
        client.assert_content(directory)


def test_running_out_of_descriptors_fails_only_downloads(korvoc, nginx, seeded):
    content = nginx.put("file", 400 * KIB)
    torrent = seeded({name: 20 * KIB for name in "abcdefgh"})
    remote = Remote(korvoc, "-j100", "--auto-save-interval=1", "--seed-time=0", *peer_options())
    pid = remote.process.pid
    limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)

    with remote.websocket() as client:
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (descriptors(remote.process) + 15, limits[1]))
        gids = [
            client.call("addUri", [nginx.url("slow/file", host)], {"out": f"{host}-{number}"})
            for number in range(20)
            for host in ("127.0.0.1", "localhost")
        ]
        client.call("addTorrent", b64(torrent.path.read_bytes()), [], {"bt-stop-timeout": "2"})
        remote.process.wait_for(lambda: client.call("getGlobalStat")["numStopped"] == "41", "the end")
        statuses = [client.call("tellStatus", gid) for gid in gids]

    assert any("Too many open files" in status["errorMessage"] for status in statuses)
    statuses.append(remote.wait_for(remote.call("addUri", [nginx.url("file")]), status="complete"))
    for status in statuses:
        if status["status"] == "complete":
            identical = korvoc.read(status["files"][0]["path"]) == content
            assert identical, status
    assert remote.process.stop().returncode >= 0
