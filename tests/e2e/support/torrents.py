"""Torrents made at test time, libtorrent as the other side, and a tracker to introduce peers."""

import hashlib
import socket
import struct
import threading
import urllib.parse

import libtorrent as lt

from .data import KIB, random_bytes
from .process import free_port, wait_until
from .servers import read_http_head

# libtorrent settings: nothing but the plain protocol, or nothing but RC4.
PLAIN_ONLY = {"in_enc_policy": 2, "out_enc_policy": 2}
RC4_ONLY = {"in_enc_policy": 0, "out_enc_policy": 0, "allowed_enc_level": 2, "prefer_rc4": True}


def peer_options(port=None, address=None):
    """korvoc's options for a torrent on loopback: no DHT, and a listening port of its own."""
    options = ["--enable-dht=false", f"--listen-port={port or free_port()}"]
    return options + ([f"--interface={address}", "--disable-ipv6=true"] if address else [])


def compact(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    return socket.inet_pton(family, host) + struct.pack(">H", port)


class Torrent:
    """A torrent file, written to `directory`, and the content that it describes.

    `content` is bytes or a number of random bytes for a single file, or a dict of those by
    relative path. `trackers` is a list of tiers, each one URL or a list of URLs.
    """

    def __init__(
        self,
        directory,
        name,
        content,
        piece_length=16 * KIB,
        trackers=(),
        web_seeds=(),
        private=False,
        extra=None,
        extra_info=None,
    ):
        single = not isinstance(content, dict)
        named = {name: content} if single else {f"{name}/{p}": c for p, c in content.items()}
        self.name = name
        self.piece_length = piece_length
        # By path below the download folder, in the torrent's order.
        self.files = {p: random_bytes(c, p) if isinstance(c, int) else c for p, c in named.items()}
        self.data = b"".join(self.files.values())
        self.piece_count = -(-len(self.data) // piece_length)
        hashes = (hashlib.sha1(self.piece(i)).digest() for i in range(self.piece_count))
        info = {"name": name, "piece length": piece_length, "pieces": b"".join(hashes)}
        if single:
            info["length"] = len(self.data)
        else:
            info["files"] = [
                {"length": len(data), "path": path.split("/")[1:]}
                for path, data in self.files.items()
            ]
        if private:
            info["private"] = 1
        info.update(extra_info or {})
        self.metadata = lt.bencode(info)
        self.info_hash = hashlib.sha1(self.metadata).digest()

        self.tiers = [[tier] if isinstance(tier, str) else list(tier) for tier in trackers]
        root = {"info": info, **(extra or {})}
        if self.tiers:
            root.update({"announce": self.tiers[0][0], "announce-list": self.tiers})
        if web_seeds:
            root["url-list"] = list(web_seeds)
        self.path = directory / f"{name}.torrent"
        self.path.write_bytes(lt.bencode(root))

    @property
    def magnet(self):
        trackers = (urllib.parse.quote(url, safe="") for tier in self.tiers for url in tier)
        return f"magnet:?xt=urn:btih:{self.info_hash.hex()}" + "".join(f"&tr={t}" for t in trackers)

    def piece(self, index):
        return self.data[index * self.piece_length : (index + 1) * self.piece_length]

    def write_content(self, directory):
        """Puts the complete download into `directory`, as a seeder needs it."""
        for path, data in self.files.items():
            (directory / path).parent.mkdir(parents=True, exist_ok=True)
            (directory / path).write_bytes(data)

    def assert_content(self, directory):
        for path, data in self.files.items():
            identical = (directory / path).read_bytes() == data
            assert identical, f"{directory / path} differs from the torrent's file"


class Libtorrent:
    """A libtorrent session that downloads into `dir` and knows only loopback."""

    def __init__(self, directory, host="127.0.0.1", **settings):
        self.dir = directory
        directory.mkdir()
        self.host, self.port = host, free_port()
        self._session = lt.session(
            {
                "listen_interfaces": f"[{host}]:{self.port}" if ":" in host else f"{host}:{self.port}",
                "outgoing_interfaces": host,
                "enable_dht": False,
                "dht_bootstrap_nodes": "",
                "enable_lsd": False,
                "enable_upnp": False,
                "enable_natpmp": False,
                "enable_ip_notifier": False,
                "enable_outgoing_utp": False,
                "enable_incoming_utp": False,
                "allow_multiple_connections_per_ip": True,
                "min_reconnect_time": 1,
                "max_failcount": 30,
                "stop_tracker_timeout": 0,
                "tick_interval": 100,
                **settings,
            }
        )
        wait_until(self._session.is_listening, "libtorrent to listen")

    @property
    def session(self):
        return self._session

    @property
    def address(self):
        return self.host, self.port

    def seed(self, torrent):
        """Returns the torrent's handle once it is ready to upload."""
        torrent.write_content(self.dir)
        handle = self.leech(torrent)
        self.wait_complete(handle)
        return handle

    def leech(self, torrent, magnet=False, wanted=True):
        """Starts the download, from the torrent file or its magnet link, and returns its handle.

        Unless `wanted`, it joins the swarm but asks for no piece.
        """
        if magnet:
            params = lt.parse_magnet_uri(torrent.magnet)
        else:
            params = lt.add_torrent_params()
            params.ti = lt.torrent_info(str(torrent.path))
        if not wanted:
            params.file_priorities = [0] * len(torrent.files)
        params.save_path = str(self.dir)
        params.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
        return self._session.add_torrent(params)

    def wait_complete(self, handle, timeout=60):
        wait_until(lambda: handle.status().is_seeding, "libtorrent to have every piece", timeout)
        # It counts a piece before it has written it.
        self._session.pop_alerts()
        handle.flush_cache()
        wait_until(
            lambda: any(isinstance(a, lt.cache_flushed_alert) for a in self._session.pop_alerts()),
            "libtorrent to write its files",
        )

    def wait_connected(self, handle):
        wait_until(lambda: handle.status().num_seeds > 0, "libtorrent to meet a seeder")

    def close(self):
        self._session = None


class Tracker:
    """An HTTP tracker that answers with `peers`, a list of (host, port).

    With `introduce`, whoever announces is added to the list. `announces` holds every request's
    query as a dict of texts, with the sender's address under "host".
    """

    def __init__(self, serve, peers=(), introduce=True, interval=1):
        self.peers = list(peers)
        self.announces = []
        self._introduce = introduce
        self._interval = interval
        self._lock = threading.Lock()
        self.url = serve(self._answer).url("announce")

    def _answer(self, connection):
        target = read_http_head(connection).split()[1]
        query = dict(urllib.parse.parse_qsl(target.partition("?")[2], encoding="latin-1"))
        query["host"] = connection.getpeername()[0]
        sender = query["host"], int(query["port"])
        with self._lock:
            others = [peer for peer in self.peers if peer != sender]
            if self._introduce:
                self.peers[:] = others + ([] if query.get("event") == "stopped" else [sender])
            self.announces.append(query)
        body = lt.bencode(
            {
                "interval": self._interval,
                "min interval": self._interval,
                "peers": b"".join(compact(*peer) for peer in others if ":" not in peer[0]),
                "peers6": b"".join(compact(*peer) for peer in others if ":" in peer[0]),
            }
        )
        head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n"
        connection.sendall(head.encode() + body)
