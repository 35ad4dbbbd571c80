"""A torrent's life: where it comes from, what is fetched, and when it ends."""

import hashlib
import os
import signal
import time

import pytest
from support.control import ControlFile
from support.data import KIB, MIB, random_bytes
from support.isolation import ip
from support.korvoc import BUILD_DIR
from support.metalinks import document, file_element, link, torrent_link
from support.process import free_port, wait_until
from support.torrents import peer_options

FILES = {"a": 40 * KIB + 1, "sub dir/b": 200 * KIB, "empty": 0, "c": 50 * KIB}


def leech_options():
    return [*peer_options(), "--seed-time=0"]


def names_in(directory):
    return {str(path.relative_to(directory)) for path in directory.rglob("*") if path.is_file()}


@pytest.mark.parametrize("content", [300 * KIB, FILES], ids=["single-file", "multi-file"])
def test_web_seeds_suffice(content, korvoc, nginx, make_torrent):
    dead = f"http://127.0.0.1:{free_port()}/"
    torrent = make_torrent("t", content, web_seeds=[dead, nginx.url()])
    torrent.write_content(nginx.root)
    korvoc.run(torrent.path, *leech_options())
    torrent.assert_content(korvoc.dir)
    assert names_in(korvoc.dir) == torrent.files.keys()


def test_a_pipeline_to_a_web_seed_stays_within_its_file(korvoc, nginx, make_torrent):
    torrent = make_torrent("t", FILES, web_seeds=[nginx.url()])
    torrent.write_content(nginx.root)
    korvoc.run(torrent.path, *leech_options(), "--enable-http-pipelining", "--max-tries=1")
    torrent.assert_content(korvoc.dir)


def test_peers_make_up_for_a_corrupt_web_seed(korvoc, nginx, seeded):
    torrent = seeded(300 * KIB)
    nginx.put("t", bytes(300 * KIB))
    korvoc.run("-T", torrent.path, nginx.url("t"), *leech_options())
    torrent.assert_content(korvoc.dir)


def test_peers_are_reached_and_served_over_ipv6(korvoc, make_torrent, start_libtorrent, start_tracker):
    seeder, leecher, port = start_libtorrent("::1"), start_libtorrent("::1"), free_port()
    seeder.seed(make_torrent("t", FILES))
    torrent = make_torrent("t", FILES, trackers=[start_tracker([seeder.address], introduce=False).url])
    korvoc.run(torrent.path, *leech_options())
    torrent.assert_content(korvoc.dir)

    torrent = make_torrent("t", FILES)
    korvoc.start(torrent.path, *peer_options(port), "-V", "--seed-ratio=0").wait_for_port(port, "::1")
    handle = leecher.leech(torrent)
    handle.connect_peer(("::1", port))
    leecher.wait_complete(handle)


def test_selected_files_land_under_their_chosen_names(korvoc, seeded):
    torrent = seeded(FILES)
    korvoc.run(torrent.path, *leech_options(), "--select-file=1,4", "--index-out=4=other/name")
    assert korvoc.read("t/a") == torrent.files["t/a"]
    assert korvoc.read("other/name") == torrent.files["t/c"]
    assert torrent.files["t/sub dir/b"][100 * KIB :][:KIB] not in korvoc.read("t/sub dir/b")
    assert not (korvoc.dir / "t/c").exists()


def test_removed_unselected_files_are_fetched_whole_when_wanted_later(korvoc, seeded):
    torrent = seeded(FILES)
    korvoc.run(torrent.path, *leech_options(), "--select-file=2", "--bt-remove-unselected-file")
    assert names_in(korvoc.dir) == {"t/sub dir/b", "t.korvo"}
    korvoc.run(torrent.path, *leech_options())
    torrent.assert_content(korvoc.dir)


def test_checking_refetches_only_the_damaged_piece(korvoc, seeded):
    torrent = seeded(FILES)
    torrent.write_content(korvoc.dir)
    with open(korvoc.dir / "t/sub dir/b", "r+b") as file:
        file.seek(100 * KIB)
        file.write(b"damage")

    korvoc.run(torrent.path, *leech_options(), expect=13)
    korvoc.run(torrent.path, *leech_options(), "-V", "--hash-check-only", expect=1)
    assert not torrent.tracker.announces

    korvoc.run(torrent.path, *leech_options(), "-V")
    torrent.assert_content(korvoc.dir)
    assert torrent.tracker.announces[0]["left"] == str(torrent.piece_length)


def test_a_complete_torrent_need_not_be_seeded_after_its_check(korvoc, make_torrent, tmp_path):
    torrent = make_torrent("t", FILES)
    torrent.write_content(korvoc.dir)
    hook = tmp_path / "hook"
    hook.write_text(f'#!/bin/sh\necho "$2" > {tmp_path}/hooked\n')
    hook.chmod(0o755)
    options = "-V", "--bt-hash-check-seed=false", f"--on-bt-download-complete={hook}"
    korvoc.run(torrent.path, *peer_options(), *options)
    wait_until((tmp_path / "hooked").exists, "the hook")


def test_show_files_lists_without_downloading(korvoc, make_torrent):
    torrent = make_torrent("t", FILES)
    output = korvoc.run("-S", torrent.path).output
    assert f"Info Hash: {torrent.info_hash.hex()}\n" in output
    assert "  2|./t/sub dir/b\n   |200KiB (204,800)\n" in output
    assert not names_in(korvoc.dir)


def test_a_killed_download_resumes(korvoc, seeded):
    torrent = seeded({"a": MIB, "b": 2 * MIB})
    options = [torrent.path, "--auto-save-interval=1"]
    process = korvoc.start(*options, *leech_options(), "--max-download-limit=100K")
    control = korvoc.dir / "t.korvo"
    process.wait_for(lambda: control.exists() and ControlFile(control).pieces, "saved progress")
    process.stop(signal.SIGKILL)

    saved = len(ControlFile(control).pieces)
    del torrent.tracker.announces[:]
    korvoc.run(*options, *leech_options())
    torrent.assert_content(korvoc.dir)
    started = next(a for a in torrent.tracker.announces if a.get("event") == "started")
    assert 0 < int(started["left"]) <= len(torrent.data) - saved * torrent.piece_length
    assert not control.exists()


def test_seeding_ends_at_the_share_ratio(korvoc, make_torrent, start_libtorrent):
    torrent, port = make_torrent("t", 300 * KIB), free_port()
    torrent.write_content(korvoc.dir)
    process = korvoc.start(torrent.path, *peer_options(port), "-V", "--seed-ratio=1.9")
    process.wait_for_port(port)

    first = start_libtorrent()
    handle = first.leech(torrent)
    handle.connect_peer(("127.0.0.1", port))
    first.wait_complete(handle)
    first.close()
    assert process.running

    second = start_libtorrent()
    second.leech(torrent).connect_peer(("127.0.0.1", port))
    assert "Seeding is over." in process.wait().output


def test_seeding_ends_after_the_seed_time(korvoc, make_torrent):
    torrent = make_torrent("t", KIB)
    torrent.write_content(korvoc.dir)
    began = time.monotonic()
    process = korvoc.run(torrent.path, *peer_options(), "--bt-seed-unverified", "--seed-time=0.04")
    assert time.monotonic() - began >= 2 and "Seeding is over." in process.output


def test_a_seed_time_beyond_all_clocks_does_not_end_at_once(korvoc, make_torrent, start_tracker):
    tracker = start_tracker()
    torrent = make_torrent("t", KIB, trackers=[tracker.url])
    torrent.write_content(korvoc.dir)
    process = korvoc.start(torrent.path, *peer_options(), "-V", "--seed-time=1e300")
    process.wait_for(lambda: any("event" not in a for a in tracker.announces), "a regular announce")


def test_the_stop_timeout_ends_only_a_torrent_that_receives_nothing(korvoc, make_torrent, nginx):
    starved = make_torrent("starved", KIB)
    fed = make_torrent("fed", 1200 * KIB, web_seeds=[nginx.url("slow/")])
    fed.write_content(nginx.root)
    process = korvoc.run(starved.path, fed.path, *leech_options(), "--bt-stop-timeout=3", expect=7)
    assert process.output.count("Stop downloading torrent due to --bt-stop-timeout") == 1
    fed.assert_content(korvoc.dir)


def test_a_torrent_fails_without_a_port_to_listen_on(korvoc, make_torrent, serve):
    taken = serve(lambda connection: None, host="0.0.0.0").port
    process = korvoc.run(make_torrent("t", KIB).path, *peer_options(taken), "--disable-ipv6", expect=1)
    assert "Errors occurred while binding port." in process.output


@pytest.mark.parametrize("follow, kept", [("true", {"t", "t.torrent"}), ("mem", {"t"})])
def test_a_torrent_url_is_followed(follow, kept, korvoc, nginx, seeded):
    torrent = seeded(100 * KIB)
    nginx.put("t.torrent", torrent.path.read_bytes())
    korvoc.run(nginx.url("t.torrent"), *leech_options(), f"--follow-torrent={follow}")
    torrent.assert_content(korvoc.dir)
    assert names_in(korvoc.dir) == kept


@pytest.mark.parametrize("option", ["--enable-http-pipelining", "--checksum=sha-1={}"])
def test_a_torrent_kept_in_memory_keeps_its_info_hash(
    option, korvoc, nginx, make_torrent, start_tracker
):
    tracker = start_tracker()
    # An empty key, as BEP 52 has them, and enough bytes for several pipelined requests.
    extra = {"file tree": {"t": {"": {"length": KIB}}}, "padding": random_bytes(6 * MIB, "padding")}
    torrent = make_torrent("t", KIB, trackers=[tracker.url], extra_info=extra)
    digest = hashlib.sha1(nginx.put("t.torrent", torrent.path.read_bytes())).hexdigest()
    options = "--follow-torrent=mem", option.format(digest), *peer_options()
    korvoc.start(nginx.url("t.torrent"), *options)
    (first, *_) = wait_until(lambda: tracker.announces, "the announce")
    assert first["info_hash"].encode("latin-1") == torrent.info_hash


@pytest.mark.parametrize(
    "follow, content, code",
    [("mem", b"d4:info", 25), ("mem", b"d4:infodee", 26), ("true", b"d4:info", 0)],
)
def test_a_bad_torrent_fails_the_download_unless_it_is_kept(follow, content, code, korvoc, nginx):
    nginx.put("t.torrent", content)
    korvoc.run(nginx.url("t.torrent"), f"--follow-torrent={follow}", expect=code)


@pytest.mark.parametrize("follow, code", [("mem", 25), ("true", 0)])
def test_a_torrent_beyond_the_size_limit_is_not_followed(follow, code, korvoc, nginx, make_torrent):
    nginx.put("t.torrent", make_torrent("t", KIB).path.read_bytes())
    os.truncate(nginx.root / "t.torrent", 128 * MIB + 1)
    options = f"--follow-torrent={follow}", "--file-allocation=none"
    process = korvoc.run(nginx.url("t.torrent"), *options, *peer_options(), expect=code)
    assert "BitTorrent metainfo is larger than" in process.output
    (korvoc.dir / "t.torrent").unlink(missing_ok=True)


def test_saving_only_the_metadata_reports_whether_it_is_there(korvoc, seeded):
    torrent = seeded(100 * KIB)
    options = torrent.magnet, "--bt-metadata-only", "--bt-save-metadata"
    saved = korvoc.dir / f"{torrent.info_hash.hex()}.torrent"
    korvoc.run(*options, *peer_options())
    assert names_in(korvoc.dir) == {saved.name} and torrent.metadata in saved.read_bytes()

    saved.write_bytes(b"earlier")
    korvoc.run(*options, *peer_options())
    assert saved.read_bytes() == b"earlier"

    korvoc.run(*options, *peer_options(), f"--dir={saved}/below-a-file", expect=16)


@pytest.mark.parametrize("version, source", [(3, "file"), (4, "file"), (4, "magnet")])
def test_a_metalink_fetches_its_file_through_a_torrent(version, source, korvoc, nginx, seeded):
    torrent = seeded(100 * KIB)
    nginx.put("t.torrent", torrent.path.read_bytes())
    url = torrent.magnet if source == "magnet" else nginx.url("t.torrent")
    element = file_element(version, "renamed", torrent.data, torrent_link(version, url))
    path = torrent.path.with_name("list.meta4")
    path.write_text(document(version, element))
    korvoc.run(path, *leech_options())
    assert names_in(korvoc.dir) == {"renamed"} and korvoc.read("renamed") == torrent.data


@pytest.mark.parametrize("torrent_exists", [True, False])
def test_metalink_files_share_a_torrent_or_go_without(torrent_exists, korvoc, nginx, seeded):
    torrent = seeded(FILES)
    if torrent_exists:
        nginx.put("t.torrent", torrent.path.read_bytes())
    else:
        torrent.write_content(nginx.root)
    wanted = {"last": "t/c", "first": "t/a"}
    elements = (
        file_element(
            4,
            name,
            torrent.files[member],
            torrent_link(4, nginx.url("t.torrent"), member),
            link(4, nginx.url(member)),
        )
        for name, member in wanted.items()
    )
    path = torrent.path.with_name("list.meta4")
    path.write_text(document(4, *elements))
    korvoc.run(path, *leech_options())
    assert all(korvoc.read(name) == torrent.files[member] for name, member in wanted.items())


@pytest.mark.isolated
def test_local_discovery_finds_a_seeder(korvoc, make_torrent, start_libtorrent, tmp_path):
    ip("link", "add", "lan", "type", "veth", "peer", "name", "lan-end")
    ip("address", "add", "192.168.7.1/24", "dev", "lan")
    for device in "lan", "lan-end":
        ip("link", "set", device, "up")
    torrent, log = make_torrent("t", 100 * KIB), tmp_path / "log"
    options = "--bt-enable-lpd", "--bt-lpd-interface=lan", f"--log={log}"
    process = korvoc.start(torrent.path, *leech_options(), *options)
    process.wait_for(lambda: log.exists() and "Sending LPD message is complete" in log.read_text())

    # It started too late to hear our announcement, so it is korvo that must hear the seeder's.
    seeder = start_libtorrent("192.168.7.1", enable_lsd=True)
    seeder.seed(torrent)
    process.wait()
    torrent.assert_content(korvoc.dir)
    assert f"LPD peer 192.168.7.1:{seeder.port} local=1 added." in log.read_text()


@pytest.mark.parametrize("call", ["torrent", "magnet"])
def test_the_flat_interface_downloads_torrents(call, seeded, spawn, home, tmp_path):
    torrent = seeded(FILES)
    (home / ".korvo").mkdir()
    (home / ".korvo/korvo.conf").write_text("".join(f"{o[2:]}\n" for o in leech_options()))
    source = torrent.magnet if call == "magnet" else torrent.path
    spawn(BUILD_DIR / "tests/hosts/document_host", call, source, tmp_path / "flat").wait()
    torrent.assert_content(tmp_path / "flat")
