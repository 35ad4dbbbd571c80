"""Announces over HTTP and UDP, to opentracker and to trackers that misbehave."""

import signal
import socket
import struct
import threading
import urllib.parse
import urllib.request

import libtorrent as lt
import pytest
from support.data import KIB
from support.process import free_port, wait_until
from support.servers import read_http_head
from support.torrents import compact, peer_options


class Opentracker:
    """Tracks `torrent`, over HTTP and UDP on `port`."""

    def __init__(self, spawn, directory, port, torrent):
        # It reads its list only after it has changed its root and given up its privileges.
        directory.mkdir(mode=0o755)
        (directory / "allowed").write_text(torrent.info_hash.hex() + "\n")
        self._base = f"http://127.0.0.1:{port}"
        self._info_hash = torrent.info_hash
        ports = "-p", port, "-P", port
        process = spawn("opentracker", "-i", "127.0.0.1", *ports, "-d", directory, "-w", "allowed")
        process.wait_for_port(port)
        wait_until(lambda: b"failure reason" not in self.announce(1), "the list to be read")
        self.announce(1, event="stopped")

    def _get(self, path, **query):
        query = urllib.parse.urlencode({"info_hash": self._info_hash, **query})
        with urllib.request.urlopen(f"{self._base}/{path}?{query}", timeout=10) as reply:
            return lt.bdecode(reply.read())

    def announce(self, port, left=0, **query):
        """Announces a peer on `port`: a seeder, unless it has bytes `left`."""
        return self._get("announce", peer_id="t" * 20, port=port, left=left, compact=1, **query)

    def counts(self):
        """Seeders, leechers and completed downloads."""
        counts = self._get("scrape")[b"files"].get(self._info_hash, {})
        return tuple(counts.get(key, 0) for key in (b"complete", b"incomplete", b"downloaded"))


def udp_options(port=None):
    """UDP trackers are reached through the DHT's socket. With no entry point it contacts nobody."""
    return [*peer_options(port), "--enable-dht=true", f"--dht-listen-port={free_port()}"]


@pytest.mark.parametrize(
    "url, more",
    [
        ("http://127.0.0.1:{port}/announce", ["--enable-dht=false"]),
        ("udp://127.0.0.1:{port}/announce", []),
        ("udp://localhost:{port}", ["--async-dns=true"]),
        ("udp://localhost:{port}", ["--async-dns=false"]),
    ],
    ids=["http", "udp", "udp-async-lookup", "udp-blocking-lookup"],
)
def test_a_download_is_announced_from_start_to_stop(
    url, more, korvoc, make_torrent, start_libtorrent, spawn, tmp_path
):
    dead_tier = [f"http://127.0.0.1:{free_port()}/announce", "no URI", "udp://127.0.0.1"]
    # The seeder's torrent has no trackers: it is announced by hand, to keep the counts exact.
    seeder = start_libtorrent()
    seeder.seed(make_torrent("f", 100 * KIB))
    port = free_port()
    torrent = make_torrent("f", 100 * KIB, trackers=[dead_tier, url.format(port=port)])
    tracker = Opentracker(spawn, tmp_path / "opentracker", port, torrent)
    tracker.announce(seeder.port)

    peer_port = free_port()
    process = korvoc.start(torrent.path, *udp_options(peer_port), *more, "--seed-ratio=0")
    process.wait_for(lambda: tracker.counts() == (2, 0, 1), "the tracker to see the completion")
    torrent.assert_content(korvoc.dir)
    # A leecher is told of the seeders, on the ports where they accept peers.
    assert compact("127.0.0.1", peer_port) in tracker.announce(2, left=1)[b"peers"]

    process.stop(signal.SIGINT, expect=0)
    assert tracker.counts() == (1, 1, 1)


def http_tracker(serve, body):
    def answer(connection):
        read_http_head(connection)
        connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body)

    return serve(answer).url("announce")


def test_unusable_answers_pass_the_announce_on(korvoc, make_torrent, serve, start_tracker):
    bodies = b"<html>", b"le", b"", b"d14:failure reason7:go awaye"
    good = start_tracker()
    tiers = [http_tracker(serve, body) for body in bodies] + ["udp://127.0.0.1:1", good.url]
    process = korvoc.start(make_torrent("f", KIB, trackers=tiers).path, *peer_options())
    process.wait_for(lambda: good.announces, "the last tier's announce")

    process.stop(signal.SIGINT, expect=7)
    assert "Tracker returned failure reason: go away" in process.output
    assert [good.announces[i].get("event") for i in (0, -1)] == ["started", "stopped"]
    assert {path.name for path in korvoc.dir.iterdir()} == {"f", "f.korvo"}


def test_options_replace_the_torrents_trackers(korvoc, make_torrent, start_tracker):
    excluded, added = start_tracker(), start_tracker()
    path = make_torrent("f", KIB, trackers=[excluded.url]).path
    process = korvoc.start(
        path, *peer_options(), "--bt-exclude-tracker=*", f"--bt-tracker={added.url}?key2=k"
    )
    process.wait_for(lambda: len(added.announces) >= 2, "a regular announce")
    assert added.announces[1]["key2"] == "k" and "event" not in added.announces[1]
    assert not excluded.announces


def test_a_forced_halt_does_not_wait_for_an_http_tracker(korvoc, make_torrent, serve):
    asked = threading.Event()

    def stall(connection):
        read_http_head(connection)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nd8:interval")
        asked.set()
        server.stopped.wait()

    server = serve(stall)
    torrent = make_torrent("f", KIB, trackers=[server.url("announce")])
    process = korvoc.start(torrent.path, *peer_options())
    process.wait_for(asked.is_set, "the announce")
    process.popen.terminate()
    process.wait(7, timeout=20)


def test_a_udp_reply_of_the_wrong_kind_does_not_hang_the_torrent(korvoc, make_torrent):
    with socket.socket(type=socket.SOCK_DGRAM) as tracker:
        tracker.bind(("127.0.0.1", 0))
        tracker.settimeout(30)
        torrent = make_torrent("f", KIB, trackers=[f"udp://127.0.0.1:{tracker.getsockname()[1]}"])
        process = korvoc.start(torrent.path, *udp_options())
        events = []
        while events[-1:] != [3]:
            request, sender = tracker.recvfrom(200)
            connect_reply = struct.pack(">I4sQ", 0, request[12:16], 77)
            announce_reply = struct.pack(">I4s3I", 1, request[12:16], 1800, 0, 0)
            replies = [announce_reply, connect_reply]
            if len(request) > 16:
                replies.reverse()
                events.append(struct.unpack_from(">I", request, 80)[0])
                if events == [2]:
                    process.popen.send_signal(signal.SIGINT)
            for reply in replies:
                tracker.sendto(reply, sender)
    process.wait(7)
    assert set(events) == {2, 3}, "started and stopped"
