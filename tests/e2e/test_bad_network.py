"""Over connections that break, a download ends with the right bytes or fails."""

import pytest
from support.data import KIB, MIB
from support.ftp import Pyftpdlib
from support.relay import BadNetwork
from support.remote import Remote
from support.servers import IN_CHUNKS
from support.torrents import peer_options

SPLIT = {"split": "3", "max-connection-per-server": "3", "min-split-size": "1M"}
IMPATIENT = {"timeout": "1", "connect-timeout": "1"}
SIZE = 3 * MIB + 1

CHUNKING = f"""
location /chunked/ {{ alias www/; {IN_CHUNKS} }}
location /gzip/ {{ alias www/; gzip on; gzip_types *; }}
"""

# The scheme, the path and the options.
WAYS = {
    "whole": ("http", "file", {}),
    "split": ("http", "file", SPLIT),
    "pipelined": ("http", "file", {**SPLIT, "enable-http-pipelining": "true"}),
    "chunked": ("http", "chunked/file", {}),
    "gzip": ("http", "gzip/file", {"http-accept-gzip": "true"}),
    "tls": ("https", "file", SPLIT),
    "ftp": ("ftp", "file", SPLIT),
}


@pytest.mark.parametrize("way", WAYS)
def test_only_right_bytes_count_as_complete(
    way, korvoc, start_nginx, authority, serve, spawn, chance, tmp_path
):
    scheme, path, options = WAYS[way]
    if scheme == "ftp":
        server = Pyftpdlib(spawn, tmp_path / "ftp", "127.0.0.1")
    else:
        server = start_nginx(CHUNKING, authority.issue("server") if scheme == "https" else None)
    content = server.put("file", SIZE)
    network = BadNetwork(serve, chance, SIZE // 2)
    url = f"{scheme}://127.0.0.1:{network.relay(server.port, scheme == 'ftp')}/{path}"
    remote = Remote(korvoc, "-j20", "--allow-overwrite", f"--ca-certificate={authority.certificate}")

    def download(names, limits):
        """Returns the names that failed."""
        gids = {n: remote.call("addUri", [url], {**options, **limits(), "out": n}) for n in names}
        failed = []
        for name, gid in gids.items():
            status = remote.wait_for(gid, lambda s: s["status"] in ("complete", "error"))
            if status["errorCode"] != "0":
                failed.append(name)
                continue
            identical = korvoc.read(name) == content
            assert identical, f"{name} differs: {remote.process.describe()}"
        return failed

    names = [f"copy{number}" for number in range(12)]
    failed = download(names, lambda: {**IMPATIENT, "max-tries": chance.choice("125")})
    # What the failures have left must be fit to go on from.
    network.faulty = False
    assert not download(failed, dict), remote.process.describe()
    remote.process.stop()


def test_a_torrent_outlasts_a_bad_network(korvoc, nginx, seeded, serve, chance):
    files = {"a": MIB + 1, "b": 100, "c": 2 * MIB}
    torrent = seeded(files, piece_length=64 * KIB)
    torrent.write_content(nginx.root)
    network = BadNetwork(serve, chance, 200 * KIB)
    host, port = torrent.tracker.peers.pop()
    torrent.tracker.peers += [(host, network.relay(port)) for _ in range(4)]
    web_seeds = [f"http://127.0.0.1:{network.relay(nginx.port)}/" for _ in range(4)]
    options = [*peer_options(), "--seed-time=0", "-T", torrent.path]

    limits = ["--timeout=1", "--bt-stop-timeout=2", "--stop=3"]
    if korvoc.run(*options, *web_seeds, *limits, expect=None).returncode != 0:
        network.faulty = False
        korvoc.run(*options, *web_seeds)
    torrent.assert_content(korvoc.dir)
