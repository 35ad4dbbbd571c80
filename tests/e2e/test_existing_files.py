"""What is on disk before a download starts never spoils its result."""

import hashlib
import struct

import pytest
from support.data import KIB, MIB
from support.isolation import mount
from support.metalinks import document, file_element, link
from support.torrents import peer_options


def test_a_gap_inside_a_piece_is_filled_without_shifting_what_follows(korvoc, nginx):
    content = nginx.put("f", 3 * MIB)
    (korvoc.dir / "f").write_bytes(bytes(16 * KIB) + content[16 * KIB : MIB])
    head = struct.pack(">HIIIQQIB", 1, 0, 0, MIB, len(content), 0, 1, 0)
    all_blocks_but_the_first = struct.pack(">IIIIQ", 1, 0, MIB, 8, 2**63 - 1)
    (korvoc.dir / "f.korvo").write_bytes(head + all_blocks_but_the_first)
    korvoc.run(nginx.url("f"))
    identical = korvoc.read("f") == content
    assert identical


def test_continued_bytes_face_the_checksum_although_new_pieces_are_verified(korvoc, nginx, tmp_path):
    content = nginx.put("f", 256 * KIB)
    element = file_element(4, "f", content, link(4, nginx.url("f")), piece_length=64 * KIB)
    path = tmp_path / "f.meta4"
    path.write_text(document(4, element))
    for present, code in (bytes(64 * KIB), 32), (content[: 64 * KIB], 0):
        (korvoc.dir / "f.korvo").unlink(missing_ok=True)
        (korvoc.dir / "f").write_bytes(present)
        korvoc.run(path, "--continue", expect=code)


@pytest.mark.parametrize("length_of_b", [0, 40 * KIB - 3])
def test_a_file_is_cut_although_another_is_too_short(length_of_b, korvoc, nginx, make_torrent):
    torrent = make_torrent("t", {"a": 40 * KIB, "b": 40 * KIB}, web_seeds=[nginx.url()])
    torrent.write_content(nginx.root)
    torrent.write_content(korvoc.dir)
    (korvoc.dir / "t/a").write_bytes(torrent.files["t/a"] + b"old")
    (korvoc.dir / "t/b").write_bytes(torrent.files["t/b"][:length_of_b])
    korvoc.run(torrent.path, *peer_options(), "--seed-time=0", "-V")
    torrent.assert_content(korvoc.dir)


@pytest.mark.isolated
def test_complete_files_are_seeded_from_a_read_only_medium(korvoc, make_torrent):
    torrent = make_torrent("t", {"a": 40 * KIB, "b": 40 * KIB})
    mount("-t", "tmpfs", "tmpfs", korvoc.dir)
    torrent.write_content(korvoc.dir)
    mount("-o", "remount,ro", korvoc.dir)
    options = "-V", "--seed-time=0", "--no-file-allocation-limit=0"
    output = korvoc.run(torrent.path, *peer_options(), *options).output
    assert "ERROR" not in output


def test_an_empty_file_that_is_there_still_faces_its_checksum(korvoc, nginx):
    nginx.put("f", b"")
    (korvoc.dir / "f").touch()
    for digest, code in (hashlib.md5().hexdigest(), 0), ("0" * 32, 32):
        korvoc.run(nginx.url("f"), "-V", f"--checksum=md5={digest}", expect=code)
        assert not (korvoc.dir / "f.1").exists()
