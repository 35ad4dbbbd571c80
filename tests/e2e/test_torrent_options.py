"""The options that shape a torrent's download, and what the progress line says of it."""

import os
import re
import struct

import pytest
from support import wire
from support.data import KIB, MIB
from support.process import free_port
from support.remote import Remote, b64
from support.torrents import peer_options
from support.wire import WirePeer

FILES = {"a": 40 * KIB + 1, "b": 200 * KIB, "c": 50 * KIB}


def test_the_hook_runs_before_seeding_and_finds_the_data_written(korvoc, seeded, tmp_path):
    torrent, hook, copy = seeded(100 * KIB), tmp_path / "hook", tmp_path / "copy"
    hook.write_text(f'#!/bin/sh\ncp "$3" {copy}.new && mv {copy}.new {copy}\n')
    hook.chmod(0o755)
    process = korvoc.start(torrent.magnet, *peer_options(), f"--on-bt-download-complete={hook}")
    process.wait_for(copy.exists, "the hook")
    assert copy.read_bytes() == torrent.data
    process.wait_for_output("SEED(0.0)")


def test_unselected_files_are_removed_only_once_the_rest_is_complete(korvoc, seeded):
    torrent = seeded(FILES)
    torrent.write_content(korvoc.dir)
    (korvoc.dir / "t/b").write_bytes(b"damaged")
    options = torrent.path, *peer_options(), "-V", "--select-file=2", "--bt-remove-unselected-file"
    korvoc.run(*options, "--hash-check-only", expect=1)
    assert (korvoc.dir / "t/a").exists()
    korvoc.run(*options, "--seed-time=0")
    assert [path.name for path in (korvoc.dir / "t").iterdir()] == ["b"]
    assert korvoc.read("t/b") == torrent.files["t/b"]


def test_a_selected_file_is_not_removed_for_an_unselected_one_of_its_path(korvoc, seeded):
    torrent = seeded({"a": 32 * KIB, "b": 32 * KIB})
    options = "--select-file=2", "--index-out=2=t/a", "--bt-remove-unselected-file", "--seed-time=0"
    korvoc.run(torrent.path, *peer_options(), *options)
    assert korvoc.read("t/a") == torrent.files["t/b"]


@pytest.mark.parametrize("start", ["empty", "checked", "unverified"])
def test_a_detached_seeder_gives_up_its_slot_once(start, korvoc, seeded, nginx):
    torrent = seeded(100 * KIB)
    if start != "empty":
        torrent.write_content(korvoc.dir)
    nginx.put("big", 4000 * KIB)
    remote = Remote(korvoc, *peer_options(), "-j1", "--bt-detach-seed-only")
    option = "bt-seed-unverified" if start == "unverified" else "check-integrity"
    seeder = remote.call("addTorrent", b64(torrent.path.read_bytes()), [], {option: "true"})
    slowly = {"max-download-limit": "10K"}
    second, third = (remote.call("addUri", [nginx.url("big")], slowly) for _ in range(2))
    remote.wait_for(second, status="active")
    remote.wait_for(seeder, status="active", seeder="true")

    remote.call("forcePause", seeder)
    remote.wait_for(seeder, status="paused")
    assert remote.call("tellStatus", third)["status"] == "waiting"

    remote.call("unpause", seeder)
    remote.call("forceRemove", second)
    remote.wait_for(seeder, status="active")
    remote.wait_for(third, status="active")


def test_the_ends_of_each_file_are_asked_for_first(korvoc, make_torrent):
    torrent, port = make_torrent("t", {"a": 800 * KIB, "b": 800 * KIB}), free_port()
    process = korvoc.start(torrent.path, *peer_options(port), "--bt-prioritize-piece=head=17K,tail=1")
    process.wait_for_port(port)
    greeting = wire.handshake(torrent.info_hash) + wire.frame(wire.HAVE_ALL) + wire.frame(wire.UNCHOKE)
    with WirePeer.connect(port, greeting) as peer:
        peer.read_handshake()
        asked = {struct.unpack_from(">I", peer.expect(wire.REQUEST))[0] for _ in range(6)}
    assert asked == {0, 1, 49, 50, 51, 99}


def test_saved_metadata_spares_a_magnet_link_its_peers(korvoc, make_torrent):
    torrent = make_torrent("t", FILES)
    torrent.write_content(korvoc.dir)
    (korvoc.dir / f"{torrent.info_hash.hex()}.torrent").write_bytes(torrent.path.read_bytes())
    korvoc.run(torrent.magnet, *peer_options(), "--bt-load-saved-metadata", "-V", "--seed-time=0")


@pytest.mark.parametrize("source", ["magnet", "url"])
def test_a_download_paused_after_its_metadata_takes_a_selection(source, korvoc, seeded, nginx):
    torrent = seeded(FILES)
    nginx.put("t.torrent", torrent.path.read_bytes())
    remote = Remote(korvoc, *peer_options(), "--pause-metadata", "--seed-time=0")
    first = remote.call("addUri", [torrent.magnet if source == "magnet" else nginx.url("t.torrent")])
    (gid,) = remote.wait_for(first, status="complete")["followedBy"]
    assert remote.call("tellStatus", gid)["status"] == "paused"
    remote.call("changeOption", gid, {"select-file": "3"})
    remote.call("unpause", gid)
    remote.wait_for(gid, status="complete")
    assert korvoc.read("t/c") == torrent.files["t/c"] and not (korvoc.dir / "t/a").exists()


def test_the_progress_line_counts_seeders_and_uploads(korvoc, make_torrent):
    torrent, port = make_torrent("t", 48 * KIB), free_port()
    (korvoc.dir / "t").write_bytes(torrent.piece(0))
    process = korvoc.start(torrent.path, *peer_options(port), "-V")
    process.wait_for_port(port)
    hello = lambda *ids: wire.handshake(torrent.info_hash) + b"".join(map(wire.frame, ids))
    with (
        WirePeer.connect(port, hello(wire.HAVE_ALL), "127.0.0.2"),
        WirePeer.connect(port, hello(wire.HAVE_NONE, wire.INTERESTED)) as leecher,
    ):
        leecher.read_handshake()
        leecher.expect(wire.ALLOWED_FAST)
        leecher.send(wire.frame(wire.REQUEST, 0, 0, 16 * KIB))
        line = r"\[#\w{6} 16KiB/48KiB\(33%\) CN:2 SD:1 DL:0B UL:\S+B\(16KiB\)\]"
        process.wait_for(lambda: re.search(line, process.output), "the progress line")


def test_the_progress_line_shows_the_running_check_and_those_that_wait(korvoc, make_torrent):
    size, count = 64 * 1024 * MIB, 16 * 1024
    layout = {"piece_length": size // count, "extra_info": {"length": size, "pieces": bytes(20 * count)}}
    for name in "ab":
        (korvoc.dir / name).touch()
        os.truncate(korvoc.dir / name, size)
    process = korvoc.start(*(make_torrent(n, 1, **layout).path for n in "ab"), *peer_options(), "-V")
    line = r"\] \[Checksum:#\w{6} \S+B/64GiB\(\d+%\)\]\(\+1\)\n"
    process.wait_for(lambda: re.search(line, process.output), "the progress line")
    process.stop(expect=7)
    for name in "ab":
        (korvoc.dir / name).unlink()
