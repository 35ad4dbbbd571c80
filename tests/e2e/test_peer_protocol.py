"""The peer protocol, against libtorrent and against peers that misbehave."""

import contextlib
import re
import struct
from pathlib import Path

import libtorrent as lt
import pytest

from support import wire
from support.data import KIB, MIB
from support.process import free_port
from support.torrents import PLAIN_ONLY, RC4_ONLY, peer_options
from support.wire import WirePeer, extended, frame, handshake

SINGLE = 3 * MIB + 1234
MULTI = {"a": 700 * KIB + 1, "empty": b"", "sub/b": 5, "sub/deep/c": MIB}

# What libtorrent insists on, what korvo is told, and the line that proves which way it went.
ENCRYPTION = {
    "plain": (PLAIN_ONLY, [], "legacy BitTorrent handshake"),
    "obfuscated": ({"out_enc_policy": 0, "allowed_enc_level": 1}, [], "plaintext."),
    "rc4 by libtorrent": (RC4_ONLY, [], " ARC4"),
    "rc4 by korvo": ({"out_enc_policy": 0}, ["--bt-force-encryption=true"], " ARC4"),
}
TRANSFERS = [
    pytest.param(content, *ENCRYPTION[mode], id=f"{name}, {mode}")
    for name, content in (("single", SINGLE), ("multi", MULTI))
    for mode in ENCRYPTION
]

DEBUG_LOG = ["--log=-", "--log-level=debug"]


def leech(korvoc, source, *args, **kwargs):
    return korvoc.run(*peer_options(), "--seed-time=0", *args, source, **kwargs)


def start_seeder(korvoc, torrent, *args, address=None):
    """Returns the process and its port."""
    torrent.write_content(korvoc.dir)
    port = free_port()
    options = [*peer_options(port, address), "--seed-ratio=0", "--bt-seed-unverified=true"]
    process = korvoc.start(*options, *args, torrent.path)
    process.wait_for_output("listening on TCP port")
    return process, port


def peak_memory(process):
    status = Path(f"/proc/{process.pid}/status").read_text()
    return int(re.search(r"VmHWM:\s+(\d+) kB", status)[1]) * KIB


@pytest.fixture
def tracker(start_tracker):
    """Hands out only the peers that the test puts into it."""
    return start_tracker(introduce=False)


@pytest.fixture
def add_scripted_peer(serve, tracker):
    """add_scripted_peer(host, greeting, script) lists a peer that runs script(WirePeer)."""

    def add(host, greeting, script):
        server = serve(lambda connection: script(WirePeer.accept(connection, greeting)), host)
        tracker.peers.append((host, server.port))

    return add


@pytest.mark.parametrize("content, settings, options, proof", TRANSFERS)
def test_downloads_from_libtorrent(
    content, settings, options, proof, korvoc, make_torrent, tracker, start_libtorrent
):
    torrent = make_torrent("t", content, 64 * KIB, trackers=[tracker.url])
    seeder = start_libtorrent(**settings)
    seeder.seed(torrent)
    tracker.peers.append(seeder.address)
    assert proof in leech(korvoc, torrent.path, *options, *DEBUG_LOG).output
    torrent.assert_content(korvoc.dir)


@pytest.mark.parametrize("content, settings, options, proof", TRANSFERS)
def test_seeds_to_libtorrent(
    content, settings, options, proof, korvoc, make_torrent, start_libtorrent
):
    torrent = make_torrent("t", content, 64 * KIB)
    seeder, port = start_seeder(korvoc, torrent, *options, *DEBUG_LOG)
    leecher = start_libtorrent(**settings)
    handle = leecher.leech(torrent)
    handle.connect_peer(("127.0.0.1", port))
    leecher.wait_complete(handle)
    torrent.assert_content(leecher.dir)
    assert proof in seeder.output


def magnet_torrent(make_torrent, trackers=()):
    """Its metadata has three pieces."""
    files = {f"{i}{'n' * 200}": 1000 + i for i in range(170)}
    return make_torrent("t", files, trackers=trackers)


def test_fetches_a_magnet_link_from_libtorrent(korvoc, make_torrent, tracker, start_libtorrent):
    torrent = magnet_torrent(make_torrent, [tracker.url])
    seeder = start_libtorrent()
    seeder.seed(torrent)
    tracker.peers.append(seeder.address)
    leech(korvoc, torrent.magnet)
    torrent.assert_content(korvoc.dir)


def test_serves_a_magnet_link_to_libtorrent(korvoc, make_torrent, start_libtorrent):
    torrent = magnet_torrent(make_torrent)
    _, port = start_seeder(korvoc, torrent)
    leecher = start_libtorrent()
    handle = leecher.leech(torrent, magnet=True)
    handle.connect_peer(("127.0.0.1", port))
    leecher.wait_complete(handle)
    torrent.assert_content(leecher.dir)


@pytest.mark.parametrize("lie", ["size", "short piece", "content"])
def test_a_liar_does_not_block_a_magnet_link(
    lie, korvoc, make_torrent, tracker, start_libtorrent, add_scripted_peer
):
    torrent = magnet_torrent(make_torrent)
    seeder = start_libtorrent()
    seeder.seed(torrent)
    size = 100 if lie == "size" else len(torrent.metadata)

    def answer(peer):
        tracker.peers[:] = []
        try:
            for message_id, payload in peer.messages():
                if message_id == wire.EXTENDED and payload[0] == 3:
                    index = lt.bdecode(payload[1:])[b"piece"]
                    length = min(16 * KIB, size - index * 16 * KIB) - (lie == "short piece")
                    header = {"msg_type": 1, "piece": index, "total_size": size}
                    peer.send(extended(wire.UT_METADATA, header, b"x" * length))
        finally:
            tracker.peers[:] = [seeder.address]

    # Messages about pieces cannot be checked yet, and must be ignored.
    greeting = handshake(torrent.info_hash) + frame(wire.REQUEST, 9999, 0, 1)
    greeting += frame(wire.PIECE, 9999, 0, data=b"x") + frame(wire.BITFIELD, data=b"\xff" * 99)
    greeting += extended(0, {"m": {"ut_metadata": 3}, "metadata_size": size})
    add_scripted_peer("127.0.0.2", greeting, answer)
    output = leech(korvoc, torrent.magnet, f"--bt-tracker={tracker.url}", *DEBUG_LOG).output
    assert ("Bad ut_metadata data" if lie == "short piece" else "Got wrong ut_metadata") in output
    torrent.assert_content(korvoc.dir)


def test_learns_a_seeder_by_peer_exchange(korvoc, make_torrent, tracker, start_libtorrent):
    torrent = make_torrent("t", 200 * KIB)
    seeder = start_libtorrent(
        "127.0.0.3", close_redundant_connections=False, seeding_outgoing_connections=False
    )
    seeder.seed(torrent)
    # The only peer that the tracker knows wants no piece, so it has nothing but news to give.
    middle = start_libtorrent("127.0.0.2", close_redundant_connections=False)
    handle = middle.leech(torrent, wanted=False)
    handle.connect_peer(seeder.address)
    middle.wait_connected(handle)
    tracker.peers.append(middle.address)
    output = leech(korvoc, torrent.path, f"--bt-tracker={tracker.url}", *DEBUG_LOG).output
    assert f"Connecting to {seeder.host}:{seeder.port}" in output
    torrent.assert_content(korvoc.dir)


def test_a_swarm_completes_despite_a_corrupt_peer(make_korvoc, make_torrent, start_tracker, serve):
    tracker = start_tracker()
    torrent = make_torrent("t", MULTI, trackers=[tracker.url])

    def corrupt(connection):
        greeting = handshake(torrent.info_hash) + frame(wire.HAVE_ALL) + frame(wire.UNCHOKE)
        peer = WirePeer.accept(connection, greeting)
        peer.serve_blocks(torrent, lambda _, block: bytes([block[0] ^ 1]) + block[1:])

    tracker.peers.append(("127.0.0.9", serve(corrupt, "127.0.0.9").port))
    often = "--bt-tracker-interval=2"
    seeder, _ = start_seeder(make_korvoc("seeder"), torrent, often, address="127.0.0.2")
    seeder.wait_for(lambda: len(tracker.peers) == 2, "the seeder's announce")

    leechers = [make_korvoc(f"leecher{i}") for i in range(5)]
    processes = [
        korvoc.start(
            *peer_options(address=f"127.0.0.{3 + i}"), often, "--seed-time=0", *DEBUG_LOG, torrent.path
        )
        for i, korvoc in enumerate(leechers)
    ]
    banned = set()
    for korvoc, process in zip(leechers, processes):
        banned.update(re.findall(r"Added (\S+) as bad peer", process.wait(timeout=150).output))
        torrent.assert_content(korvoc.dir)
    assert banned == {"127.0.0.9"}


def test_hostile_frames_end_only_their_own_connections(korvoc, make_torrent):
    torrent = make_torrent("t", 9 * 16 * KIB + 100)
    seeder, port = start_seeder(korvoc, torrent, *DEBUG_LOG)
    metadata_request = {"msg_type": 0, "piece": 2**50}
    cases = {
        "Max payload length exceeded or invalid. length = 4294967295": b"\xff" * 4,
        "Invalid message ID. id=77": frame(77),
        "Invalid payload size for have, size=3": frame(wire.HAVE, data=b"xx"),
        "Invalid index: 4294967295": frame(wire.HAVE, 2**32 - 1),
        "Invalid bitfield length: 3": frame(wire.BITFIELD, data=bytes(3)),
        "Invalid begin: -1": frame(wire.PIECE, 0, 2**32 - 1, data=b"x"),
        "Length too long: 2147483647": frame(wire.REQUEST, 0, 0, 2**31 - 1),
        "Invalid range: begin=1, length=100": frame(wire.REQUEST, 9, 1, 100),
        "Bencode decoding failed": frame(wire.EXTENDED, data=b"\0" + b"l" * 60000),
        "No extension registered for extended message ID 5": extended(5, {}),
        "Metadata piece index is too big": extended(wire.UT_METADATA, metadata_request),
    }
    with contextlib.ExitStack() as stack:

        def connect(greeting):
            return stack.enter_context(WirePeer.connect(port, greeting))

        # Unasked data is useless, but no reason to hang up.
        unasked = extended(wire.UT_METADATA, {"msg_type": 1, "piece": 0, "total_size": 1}, b"x")
        unasked += frame(wire.PIECE, 0, 0, data=b"x" * 16 * KIB)
        bystander = connect(handshake(torrent.info_hash) + unasked)
        hostile = {why: connect(handshake(torrent.info_hash) + data) for why, data in cases.items()}
        hostile["Unknown info hash"] = connect(handshake(bytes(20)))
        hostile["Failed to find hash marker."] = connect(b"\x01" * 1000)
        for why, peer in hostile.items():
            peer.wait_closed()
            seeder.wait_for_output(why)

        bystander.read_handshake()
        bystander.send(frame(wire.INTERESTED))
        bystander.expect(wire.UNCHOKE)
        bystander.send(frame(wire.REQUEST, 0, 0, 16 * KIB))
        assert bystander.expect(wire.PIECE) == bytes(8) + torrent.piece(0)
    torrent.assert_content(korvoc.dir)


@pytest.mark.parametrize("wanted", ["blocks", "metadata"])
def test_a_flood_of_requests_is_cut_off_in_bounded_memory(wanted, korvoc, make_torrent):
    torrent = make_torrent("t", MIB, 64 * KIB)
    seeder, port = start_seeder(korvoc, torrent)
    greeting = handshake(torrent.info_hash) + extended(0, {"m": {"ut_metadata": 3}})
    with WirePeer.connect(port, greeting + frame(wire.INTERESTED)) as peer:
        peer.read_handshake()
        peer.expect(wire.UNCHOKE)
        before = peak_memory(seeder)
        block = frame(wire.REQUEST, 0, 0, 64 * KIB)
        metadata = extended(wire.UT_METADATA, {"msg_type": 0, "piece": 0})
        # Never reading, so that only being cut off can end this.
        with pytest.raises(ConnectionError):
            while True:
                peer.send((block if wanted == "blocks" else metadata) * 10000)
    assert seeder.running
    assert peak_memory(seeder) - before < 64 * MIB


@pytest.mark.parametrize(
    "demand, settings, refusal",
    [
        ("bt-require-crypto=true", PLAIN_ONLY, "legacy BitTorrent handshake is not acceptable"),
        ("bt-min-crypto-level=arc4", ENCRYPTION["obfuscated"][0], "No supported crypto type"),
    ],
)
def test_a_download_s_own_encryption_demands_hold_for_incoming_peers(
    demand, settings, refusal, korvoc, make_torrent, start_libtorrent, tmp_path
):
    torrent = make_torrent("t", 100 * KIB)
    torrent.write_content(korvoc.dir)
    (tmp_path / "input").write_text(f"{torrent.path}\n {demand}\n")
    port = free_port()
    seeder = korvoc.start(*peer_options(port), "-V", *DEBUG_LOG, "-i", tmp_path / "input")
    seeder.wait_for_output("listening on TCP port")

    refused = start_libtorrent(**settings).leech(torrent)
    refused.connect_peer(("127.0.0.1", port))
    seeder.wait_for_output(refusal)
    welcome = start_libtorrent(**RC4_ONLY)
    handle = welcome.leech(torrent)
    handle.connect_peer(("127.0.0.1", port))
    welcome.wait_complete(handle)
    assert refused.status().total_done == 0


def test_choking_rejects_the_requests_that_the_upload_limit_held_back(korvoc, make_torrent):
    torrent = make_torrent("t", MIB)
    _, port = start_seeder(korvoc, torrent, "--max-upload-limit=1K")
    greeting = handshake(torrent.info_hash) + frame(wire.HAVE_NONE) + frame(wire.INTERESTED)
    with WirePeer.connect(port, greeting) as peer:
        peer.read_handshake()
        wanted = set(range(torrent.piece_count))
        for message_id, payload in peer.messages():
            if message_id == wire.ALLOWED_FAST:
                wanted.remove(int.from_bytes(payload, "big"))
            elif message_id == wire.UNCHOKE:
                break
        peer.send(frame(wire.REQUEST, wanted.pop(), 0, 16 * KIB))
        peer.expect(wire.PIECE)

        peer.send(b"".join(frame(wire.REQUEST, index, 0, 16 * KIB) for index in wanted))
        peer.send(frame(wire.NOT_INTERESTED))
        choked = False
        while wanted or not choked:
            message_id, payload = next(peer.messages())
            if message_id == wire.REJECT or (message_id == wire.PIECE and not choked):
                wanted.remove(int.from_bytes(payload[:4], "big"))
            else:
                assert message_id == wire.CHOKE
                choked = True


def test_the_end_game_cancels_a_block_that_another_peer_delivered(korvoc, make_torrent):
    torrent = make_torrent("t", 32 * KIB, piece_length=32 * KIB)
    port = free_port()
    korvoc.start(*peer_options(port), torrent.path).wait_for_output("listening on TCP port")

    def join(source):
        greeting = handshake(torrent.info_hash) + frame(wire.HAVE_ALL) + frame(wire.UNCHOKE)
        peer = WirePeer.connect(port, greeting, source)
        peer.read_handshake()
        assert peer.expect(wire.REQUEST) != peer.expect(wire.REQUEST)
        return peer

    with join("127.0.0.2") as slow, join("127.0.0.3") as fast:
        fast.send(frame(wire.PIECE, 0, 0, data=torrent.data[: 16 * KIB]))
        assert slow.expect(wire.CANCEL) == struct.pack(">III", 0, 0, 16 * KIB)


def test_peers_without_the_metadata_refuse_each_other(korvoc, make_torrent):
    torrent = make_torrent("t", MIB)
    port = free_port()
    korvoc.start(*peer_options(port), torrent.magnet).wait_for_output("listening on TCP port")
    offer = extended(0, {"m": {"ut_metadata": 3}, "metadata_size": len(torrent.metadata)})
    request, reject = ({"msg_type": kind, "piece": 0} for kind in (0, 2))
    # The second peer is asked for the piece that the first one refused.
    for source in "127.0.0.2", "127.0.0.3":
        with WirePeer.connect(port, handshake(torrent.info_hash) + offer, source) as peer:
            peer.read_handshake()
            peer.expect(wire.EXTENDED)
            assert peer.expect(wire.EXTENDED) == b"\3" + lt.bencode(request)
            peer.send(extended(wire.UT_METADATA, request))
            assert peer.expect(wire.EXTENDED) == b"\3" + lt.bencode(reject)
            peer.send(extended(wire.UT_METADATA, reject))
            peer.wait_closed()
