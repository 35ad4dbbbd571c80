"""A failure thrown out of the event loop loses no progress and is never taken for success."""

from support.control import ControlFile
from support.data import KIB, MIB
from support.korvoc import BUILD_DIR
from support.remote import Remote
from support.torrents import peer_options


def test_active_downloads_are_saved(korvoc, nginx, faults):
    content = nginx.put("file", 8 * MIB)
    remote = Remote(korvoc, "--save-session=session", "--max-download-limit=500K", env=faults.env)
    gid = remote.call("addUri", [nginx.url("file")])
    remote.wait_for(gid, lambda status: int(status["completedLength"]) > 32 * KIB)
    faults.arm("turn")
    assert "The turn has failed." in remote.process.wait(7).output
    control = ControlFile(korvoc.dir / "file.korvo")
    assert control.claims
    control.assert_truthful(korvoc.dir, {"file": content})
    assert nginx.url("file") in korvoc.read("session").decode()
    korvoc.run(nginx.url("file"))
    assert korvoc.read("file") == content


def test_the_session_fails_though_no_download_is_active(korvoc, faults):
    remote = Remote(korvoc, env=faults.env)
    faults.arm("turn")
    remote.process.wait(1)


def test_the_flat_interface_carries_on(nginx, make_torrent, spawn, faults, home, tmp_path):
    torrent = make_torrent("t", 100 * KIB, web_seeds=[nginx.url()])
    torrent.write_content(nginx.root)
    (home / ".korvo").mkdir()
    options = *peer_options(), "--seed-time=0"
    (home / ".korvo/korvo.conf").write_text("".join(f"{option[2:]}\n" for option in options))
    faults.arm("turn")
    host = BUILD_DIR / "tests/hosts/document_host"
    spawn(host, "torrent", torrent.path, tmp_path / "flat", env=faults.env).wait()
    assert not faults.is_armed("turn")
    torrent.assert_content(tmp_path / "flat")
