"""The DHT, among libtorrent nodes and among korvo nodes, on loopback."""

import os
import socket

import libtorrent as lt
import pytest

from support.data import KIB, MIB, random_bytes
from support.process import free_port, wait_until
from support.torrents import Torrent, compact

# By default libtorrent distrusts private addresses, and several nodes in one network.
LIBTORRENT_DHT = {
    "enable_dht": True,
    "dht_ignore_dark_internet": False,
    "dht_restrict_routing_ips": False,
    "dht_restrict_search_ips": False,
    "dht_prefer_verified_node_ids": False,
    "dht_block_ratelimit": 1000,
    "dht_upload_rate_limit": 1_000_000,
}


class Node:
    """korvoc with one torrent or magnet link, and a DHT of one family."""

    def __init__(self, korvoc, source, *args, entry=None, host="127.0.0.1", env=None):
        self.address = host, free_port()
        self.tcp_port = free_port()
        six = "6" if ":" in host else ""
        options = [
            f"--enable-dht={'false' if six else 'true'}",
            f"--enable-dht6={'true' if six else 'false'}",
            f"--dht-listen-addr{six}={host}",
            f"--dht-listen-port={self.address[1]}",
            f"--dht-file-path{six}=state/dht.dat",
            f"--listen-port={self.tcp_port}",
        ]
        if entry:
            entry_host = f"[{entry[0]}]" if six else entry[0]
            options.append(f"--dht-entry-point{six}={entry_host}:{entry[1]}")
        self.process = korvoc.start(*options, *args, source, env=env)
        self.process.wait_for_output("DHT: listening on UDP port")

    @classmethod
    def idle(cls, korvoc, *args, **kwargs):
        """A node that stays up, waiting for a torrent that nobody has."""
        return cls(korvoc, f"magnet:?xt=urn:btih:{os.urandom(20).hex()}", *args, **kwargs)

    @classmethod
    def seeder(cls, korvoc, torrent, *args, **kwargs):
        torrent.write_content(korvoc.dir)
        return cls(korvoc, torrent.path, "-V", "--seed-ratio=0", *args, **kwargs)


class Client:
    """Speaks KRPC to one node."""

    def __init__(self, address):
        self.socket = socket.socket(socket.AF_INET6 if ":" in address[0] else socket.AF_INET,
                                    socket.SOCK_DGRAM)
        self.socket.connect(address)
        self.socket.settimeout(0.5)
        self.id = os.urandom(20)

    def send(self, method, **arguments):
        transaction = os.urandom(4)
        # "ro" (BEP 43) keeps this client out of libtorrent's routing tables.
        message = {"t": transaction, "y": "q", "q": method, "ro": 1}
        self.socket.send(lt.bencode({**message, "a": {"id": self.id, **arguments}}))
        return transaction

    def ask(self, method, **arguments):
        """The results of the query, which is repeated until it is answered."""

        def attempt():
            transaction = self.send(method, **arguments)
            try:
                while (message := lt.bdecode(self.socket.recv(2048)))[b"t"] != transaction:
                    pass
            except TimeoutError:
                return None
            return message[b"r"]

        return wait_until(attempt, f"an answer to {method}")

    def peers(self, info_hash):
        return self.ask("get_peers", info_hash=info_hash).get(b"values", [])


def wait_announced(addresses, torrent):
    clients = [Client(address) for address in addresses]
    wait_until(lambda: any(c.peers(torrent.info_hash) for c in clients), "an announce", 60)


@pytest.fixture
def torrent(tmp_path):
    return Torrent(tmp_path, "payload", 100 * KIB)


@pytest.fixture
def libtorrent_network(start_libtorrent):
    """Four libtorrent nodes, which all know each other."""
    nodes = [start_libtorrent(host=f"127.0.0.{10 + i}", **LIBTORRENT_DHT) for i in range(4)]
    for node in nodes:
        wait_until(node.session.is_dht_running, "libtorrent's DHT")
    for node in nodes:
        for other in nodes:
            if other is not node:
                node.session.add_dht_node(other.address)
    return nodes


def test_magnet_link_completes_from_one_libtorrent_entry_point(korvoc, libtorrent_network, torrent):
    entry, *_, seeder = libtorrent_network
    seeder.seed(torrent).force_dht_announce()
    wait_announced([node.address for node in libtorrent_network], torrent)

    Node(korvoc, torrent.magnet, "--seed-time=0", entry=entry.address).process.wait(timeout=90)
    torrent.assert_content(korvoc.dir)


def test_libtorrent_finds_a_seeder_by_the_dht_alone(korvoc, libtorrent_network, torrent):
    entry, *_, leecher = libtorrent_network
    Node.seeder(korvoc, torrent, entry=entry.address)
    wait_announced([node.address for node in libtorrent_network], torrent)

    handle = leecher.leech(torrent, magnet=True)
    handle.force_dht_announce()
    leecher.wait_complete(handle)
    leecher.session.pause()
    wait_until(lambda: (leecher.dir / "payload").read_bytes() == torrent.data, "the written file")


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_magnet_link_completes_among_korvo_nodes(make_korvoc, torrent, host):
    entry = Node.idle(make_korvoc("entry"), host=host)
    relay = Node.idle(make_korvoc("relay"), host=host, entry=entry.address)
    Node.seeder(make_korvoc("seeder"), torrent, host=host, entry=entry.address)

    korvoc = make_korvoc("leecher")
    leecher = Node(korvoc, torrent.magnet, "--seed-time=0", host=host, entry=relay.address)
    leecher.process.wait(timeout=90)
    torrent.assert_content(korvoc.dir)


def test_nodes_of_a_torrent_are_pinged_unless_it_is_private(make_korvoc, tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as listed:
        listed.bind(("127.0.0.1", 0))
        listed.settimeout(30)
        nodes = {"nodes": [["::1", 1], ["localhost", listed.getsockname()[1]]]}
        for name in ("private", "public"):
            torrent = Torrent(tmp_path, name, KIB, private=name == "private", extra=nodes)
            node = Node.seeder(make_korvoc(name), torrent)
            node.process.wait_for_port(node.tcp_port)
        datagram, sender = listed.recvfrom(2048)
    assert (lt.bdecode(datagram)[b"q"], sender) == (b"ping", node.address)


@pytest.mark.parametrize("private", [False, True])
def test_own_address_is_offered_for_a_public_torrent_only(korvoc, tmp_path, private):
    torrent = Torrent(tmp_path, "payload", KIB, private=private)
    node = Node.seeder(korvoc, torrent, "--bt-external-ip=127.0.0.77")
    node.process.wait_for_port(node.tcp_port)
    expected = [] if private else [compact("127.0.0.77", node.tcp_port)]
    assert Client(node.address).peers(torrent.info_hash) == expected


def test_routing_table_survives_a_restart_and_a_damaged_one_is_replaced(korvoc):
    def run_once():
        node = Node.idle(korvoc)
        client = Client(node.address)
        answer = client.ask("find_node", target=client.id)
        node.process.stop(expect=7)
        return answer[b"id"], answer[b"nodes"], client.id, node.process.output

    first_id, _, visitor, _ = run_once()
    second_id, known, _, output = run_once()
    assert second_id == first_id and known.startswith(visitor)
    assert "loading DHT routing table" not in output

    table = korvoc.dir / "state/dht.dat"
    table.write_bytes(table.read_bytes()[:-1])
    third_id, known, _, output = run_once()
    assert third_id != first_id and known == b""
    assert "Exception caught while loading DHT routing table from state/dht.dat" in output


def test_busy_port_is_passed_over_and_without_any_the_download_goes_on(make_korvoc, nginx, tmp_path):
    busy = Node.idle(make_korvoc("first")).address[1]
    spare = free_port()
    second = Node.idle(make_korvoc("second"), f"--dht-listen-port={busy},{spare}")
    assert f"listening on UDP port {spare}" in second.process.output

    torrent = Torrent(tmp_path, "payload", nginx.put("payload", KIB), web_seeds=[nginx.url()])
    ports = f"--dht-listen-port={busy}", f"--listen-port={free_port()}"
    result = make_korvoc("third").run(*ports, "--seed-time=0", torrent.path)
    assert "DHT is disabled." in result.output


def test_garbage_bad_tokens_and_a_flood_leave_the_node_answering(korvoc):
    node = Node.idle(korvoc, env={"ASAN_OPTIONS": "quarantine_size_mb=1"})
    client = Client(node.address)

    def flood(rounds):
        for i in range(rounds):
            info_hash = os.urandom(20)
            token = client.ask("get_peers", info_hash=info_hash)[b"token"]
            client.send("announce_peer", info_hash=info_hash, port=1, token=token)
            for garbage in (b"", b"d" * 9000, random_bytes(i % 99), b"d1:y99999999999:"):
                client.socket.send(garbage)
            client.id = os.urandom(20)
        return info_hash

    flood(2100)
    before = node.process.peak_memory
    last = flood(3000)
    for _ in range(20000):
        client.send("find_node", target=last)
    client.ask("ping")
    client.send("announce_peer", info_hash=last, port=2, token=b"x" * 20)

    assert client.peers(last) == [compact("127.0.0.1", 1)]
    assert node.process.peak_memory - before < 8 * MIB
