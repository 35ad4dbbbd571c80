"""What each remote method does."""

import hashlib
import re

import pytest

from support.data import KIB, MIB
from support.remote import Remote, RpcError, b64, request
from support.torrents import Libtorrent, Torrent, Tracker, peer_options

PAUSED = {"pause": "true"}
NOWHERE = "http://127.0.0.1:9/file"


@pytest.fixture
def remote(korvoc):
    return Remote(korvoc, *peer_options(), secret="s3cret")


def fails(message):
    return pytest.raises(RpcError, match=f"^{re.escape(message)}$")


def gids(statuses):
    return [status["gid"] for status in statuses]


def metalink(*files):
    body = "".join(f'<file name="{name}"><url>{url}</url></file>' for name, url in files)
    return f'<?xml version="1.0"?><metalink xmlns="urn:ietf:params:xml:ns:metalink">{body}</metalink>'


@pytest.mark.parametrize("secure", [False, True], ids=["plain", "tls"])
def test_a_download_is_added_paused_changed_resumed_and_finished(korvoc, nginx, authority, secure):
    content = nginx.put("big", 4 * MIB)
    remote = Remote(korvoc, secret="s3cret", authority=authority if secure else None)
    slow, fast = nginx.url("slow/big"), nginx.url("big")
    with remote.websocket() as client, remote.websocket() as bystander:
        gid = client.call("addUri", *remote.token, [slow])
        running = remote.wait_for_data(gid)
        assert (running["status"], running["totalLength"]) == ("active", str(len(content)))
        assert remote.call("tellActive", ["gid", "connections"]) == [{"gid": gid, "connections": "1"}]
        [[server]] = [file["servers"] for file in remote.call("getServers", gid)]
        assert server["uri"] == server["currentUri"] == slow

        assert remote.call("pause", gid) == gid
        client.wait_for("DownloadPause", gid)
        assert remote.call("tellStatus", gid, ["status"]) == {"status": "paused"}
        assert (remote.dir / "big.korvo").exists()

        assert remote.call("changeUri", gid, 1, [slow, slow, NOWHERE], [fast, "no uri"]) == [2, 1]
        assert remote.call("getUris", gid) == [{"uri": fast, "status": "waiting"}]
        assert remote.call("changeOption", gid, {"user-agent": "changed"}) == "OK"
        assert remote.call("tellStatus", gid)["connections"] == "0"
        assert remote.call("unpause", gid) == gid

        for listener in (client, bystander):
            listener.wait_for("DownloadComplete", gid)
            events = [event for event, _ in listener.notifications]
            assert events == ["DownloadStart", "DownloadPause", "DownloadStart", "DownloadComplete"]

    assert korvoc.read("big") == content
    assert nginx.requests()[-1]["range"].startswith("bytes=")
    [stopped] = remote.call("tellStopped", 0, 10)
    assert (stopped["status"], stopped["errorCode"], stopped["bitfield"]) == ("complete", "0", "f0")
    [file] = remote.call("getFiles", gid)
    assert (file["path"], file["completedLength"]) == (str(remote.dir / "big"), str(len(content)))
    assert remote.call("getOption", gid)["user-agent"] == "changed"


def test_the_waiting_queue_is_ordered_and_paged(remote):
    a, b, c = (remote.call("addUri", [NOWHERE], PAUSED) for _ in range(3))
    front = remote.call("addUri", [NOWHERE], PAUSED, 0)
    back = remote.call("addUri", [NOWHERE], PAUSED, 2**32)
    for offset, count, expected in [
        (0, 2**63 - 1, [front, a, b, c, back]),
        (3, 10, [c, back]),
        (-1, 2, [back, c]),
        (-4, 2**63 - 1, [a, front]),
        (5, 1, []),
        (2**32, 1, []),
        (-6, 3, []),
        (0, 0, []),
    ]:
        assert gids(remote.call("tellWaiting", offset, count, ["gid"])) == expected, (offset, count)

    assert remote.call("changePosition", front, 2**32, "POS_SET") == 4
    assert remote.call("changePosition", c[:12], -1, "POS_CUR") == 1
    assert remote.call("changePosition", back, 1 - 2**63, "POS_END") == 0
    assert remote.call("remove", a) == a
    assert gids(remote.call("tellWaiting", 0, 10)) == [back, c, b, front]
    assert remote.call("tellStopped", 0, 10) == []


def test_downloads_are_paused_and_removed_singly_and_together(remote, nginx):
    nginx.put("big", 16 * MIB)
    remote.call("changeGlobalOption", {"max-concurrent-downloads": "2"})
    a, b, c = (remote.call("addUri", [nginx.url("slow/big")], {"out": name}) for name in "abc")

    def expect(**statuses):
        for gid, name in zip((a, b, c), "abc"):
            remote.wait_for(gid, status=statuses[name])

    expect(a="active", b="active", c="waiting")
    with fails(f"GID#{a} cannot be unpaused now"):
        remote.call("unpause", a)
    remote.call("forcePause", a)
    expect(a="paused", b="active", c="active")
    with fails(f"GID#{a} cannot be paused now"):
        remote.call("pause", a)

    remote.call("changeGlobalOption", {"max-concurrent-downloads": "3"})
    for method in ("pauseAll", "forcePauseAll"):
        assert remote.call(method) == "OK"
        expect(a="paused", b="paused", c="paused")
        assert remote.call("unpauseAll") == "OK"
        expect(a="active", b="active", c="active")

    remote.call("remove", a)
    remote.call("forceRemove", b)
    expect(a="removed", b="removed", c="active")
    assert remote.call("tellStatus", a)["errorCode"] == "31"
    assert remote.call("removeDownloadResult", a) == "OK"
    assert gids(remote.call("tellStopped", 0, 10)) == [b]
    assert remote.call("purgeDownloadResult") == "OK"
    counts = {"numActive": "1", "numWaiting": "0", "numStopped": "0", "numStoppedTotal": "2"}
    assert counts.items() <= remote.call("getGlobalStat").items()


def test_options_of_an_active_download_change_live_or_by_a_restart(remote, nginx):
    nginx.put("big", 16 * MIB)
    gid = remote.call("addUri", [nginx.url("slow/big")])
    remote.wait_for_data(gid)

    def batch(*calls):
        replies = remote.post([request(name, *remote.token, *params) for name, *params in calls])
        assert all("result" in reply for reply in replies), replies

    with remote.websocket() as client:
        remote.call("changeOption", gid, {"max-download-limit": "5120M"})
        assert remote.call("getOption", gid)["max-download-limit"] == str(5120 * MIB)

        batch(("changeOption", gid, {"referer": "r"}), ("changeOption", gid, {"header": ["A: 1"]}))
        client.wait_for("DownloadStart", gid)
        assert {"referer": "r", "header": "A: 1\n"}.items() <= remote.call("getOption", gid).items()

        # A pause that overtakes the restart wins, and the change is not lost.
        batch(("changeOption", gid, {"referer": "later"}), ("pause", gid))
        client.wait_for("DownloadPause", gid)
        assert client.notifications == [("DownloadStart", gid), ("DownloadPause", gid)]
    assert remote.call("tellStatus", gid)["status"] == "paused"
    assert remote.call("getOption", gid)["referer"] == "later"


def test_a_uri_added_to_a_running_download_is_used_at_once(remote, nginx):
    content = nginx.put("big", 32 * MIB)
    gid = remote.call("addUri", [nginx.url("slow/big")], {"min-split-size": "1M"})
    remote.wait_for_data(gid)
    assert remote.call("changeUri", gid, 1, [], [nginx.url("big", "[::1]")], 0) == [0, 1]
    remote.wait_for(gid, status="complete")
    assert (remote.dir / "big").read_bytes() == content


def test_a_torrent_reports_its_files_and_peers(remote, serve, tmp_path):
    seeder = Libtorrent(tmp_path / "seeder")
    tracker = Tracker(serve, [seeder.address], introduce=False)
    files = {"skipped": 4 * MIB, "wanted": 4 * MIB}
    extra = {"comment": "hello", "creation date": 1234}
    torrent = Torrent(tmp_path, "set", files, trackers=[tracker.url], extra=extra)
    seeder.seed(torrent)
    data = torrent.path.read_bytes()
    folder = remote.dir / "not" / "made"
    options = {"dir": str(folder), "select-file": "2", "max-download-limit": "20K", "seed-time": "0"}
    gid = remote.call("addTorrent", b64(data), [], options)
    assert (folder / f"{hashlib.sha1(data).hexdigest()}.torrent").read_bytes() == data

    status = remote.wait_for(gid, numSeeders="1")
    assert (status["infoHash"], status["seeder"]) == (torrent.info_hash.hex(), "false")
    assert status["bittorrent"] == {
        "announceList": [[tracker.url]],
        "comment": "hello",
        "creationDate": 1234,
        "info": {"name": "set"},
        "mode": "multi",
    }
    [peer] = remote.call("getPeers", gid)
    assert (peer["ip"], int(peer["port"])) == seeder.address
    assert (peer["seeder"], peer["bitfield"]) == ("true", "ff" * 64)

    with fails("No such file with index=3"):
        remote.call("changeOption", gid, {"index-out": "3=x", "max-upload-limit": "1K"})
    assert remote.call("getOption", gid)["max-upload-limit"] == "0"

    with remote.websocket() as client:
        remote.call("changeOption", gid, {"max-download-limit": "0"})
        client.wait_for("DownloadComplete", gid)
        assert client.notifications == [("BtDownloadComplete", gid), ("DownloadComplete", gid)]
    assert (folder / "set/wanted").read_bytes() == torrent.files["set/wanted"]
    progress = [(file["selected"], file["completedLength"]) for file in remote.call("getFiles", gid)]
    assert progress == [("false", "0"), ("true", str(4 * MIB))]


def test_a_metalink_upload_adds_each_of_its_files(korvoc, nginx, tmp_path):
    contents = {name: nginx.put(name, KIB) for name in ("one", "two", "own")}
    own = tmp_path / "own.meta4"
    own.write_text(metalink(("own", nginx.url("own"))))
    remote = Remote(korvoc, f"--metalink-file={own}")
    document = metalink(("one", nginx.url("one")), ("two", nginx.url("two"))).encode()
    for gid in remote.xmlrpc().korvo.addMetalink(document):
        remote.wait_for(gid, status="complete")
    assert [korvoc.read(name) for name in ("one", "two")] == [contents["one"], contents["two"]]

    with fails("Could not parse Metalink XML document."):
        remote.call("addMetalink", "", {"rpc-save-upload-metadata": "false"})


def test_bad_calls_fail_with_their_own_message(remote):
    gid, twin = "abc0000000000001", "abc0000000000002"
    for wanted in (gid, twin):
        assert remote.call("addUri", [NOWHERE], {**PAUSED, "gid": wanted}) == wanted
    at_least = "The integer parameter at 1 has invalid value: the value must be greater than or equal to"
    bad_option = "We encountered a problem while processing the option"
    for call, message in [
        (("nothing",), "No such method: korvo.nothing"),
        (("addUri",), "The parameter at 0 is required but missing."),
        (("addUri", [NOWHERE], []), "The parameter at 1 has wrong type."),
        (("addUri", [5]), "URI is not provided."),
        (("addUri", ["/etc/passwd"]), "No URI to download."),
        (("addUri", [NOWHERE], {}, -1), "Position must be greater than or equal to 0."),
        (("addUri", [NOWHERE], {"split": "x"}), f"{bad_option} '--split'."),
        (("addTorrent", b64(b"junk")), "Bencode decoding failed"),
        (("tellStatus", "abc"), "GID abc is not unique"),
        (("tellStatus", "def"), "GID def is not found"),
        (("tellStatus", gid + "0"), f"Invalid GID {gid}0"),
        (("tellWaiting", 0, -1), f"{at_least} 0."),
        (("changeUri", gid, 0, [], []), f"{at_least} 1."),
        (("changeUri", gid, 2**32 + 1, [], []), "fileIndex is out of range"),
        (("changeOption", gid, {"checksum": "sha-1=abc"}), f"{bad_option} '--checksum'."),
        (("changePosition", gid, 0, "pos_set"), "Illegal argument."),
        (("getServers", gid), f"No active download for GID#{gid}"),
        (("removeDownloadResult", gid), f"Could not remove download result of GID#{gid}"),
        (("saveSession",), "Filename is not given."),
    ]:
        with fails(message):
            remote.call(*call)
    assert gids(remote.call("tellWaiting", 0, 10)) == [gid, twin]


def test_the_session_describes_itself_and_keeps_its_secrets(remote):
    version = remote.call("getVersion")
    assert version["version"] == "1.37.0" and len(version["enabledFeatures"]) == 8
    assert re.fullmatch("[0-9a-f]{40}", remote.call("getSessionInfo")["sessionId"])
    assert len(set(remote.call("system.listMethods"))) == 36
    assert remote.call("system.listNotifications")[-1] == "korvo.onBtDownloadComplete"

    remote.call("changeGlobalOption", {"split": "3", "rpc-listen-port": "1", "unknown": "x"})
    options = remote.call("getGlobalOption")
    assert (options["split"], options["rpc-listen-port"]) == ("3", str(remote.port))
    assert "s3cret" not in str(options)
    assert remote.call("getOption", remote.call("addUri", [NOWHERE], PAUSED))["split"] == "3"


@pytest.mark.parametrize("method", ["shutdown", "forceShutdown"])
def test_a_shutdown_leaves_the_downloads_to_the_next_session(korvoc, nginx, tmp_path, method):
    nginx.put("big", 16 * MIB)
    session = tmp_path / "session.gz"
    remote = Remote(korvoc, f"--save-session={session}")
    active = remote.call("addUri", [nginx.url("slow/big")])
    paused = remote.call("addUri", [NOWHERE], PAUSED)
    assert remote.call("saveSession") == "OK"
    assert session.read_bytes().startswith(b"\x1f\x8b")
    assert remote.call(method) == "OK"
    remote.process.wait(expect=7)

    remote = Remote(korvoc, f"--input-file={session}")
    remote.wait_for(active, status="active")
    assert remote.call("tellStatus", paused)["status"] == "paused"


@pytest.mark.parametrize(
    "change, path, code",
    [
        ({"dir": "elsewhere"}, "elsewhere/big", "0"),
        ({"out": "other"}, "other", "0"),
        ({"checksum": "md5=" + "0" * 32}, "big", "32"),
    ],
)
def test_a_running_download_restarts_under_a_new_path_or_checksum(remote, nginx, change, path, code):
    content = nginx.put("big", 3 * MIB)
    gid = remote.call("addUri", [nginx.url("big")], {"max-download-limit": "50K"})
    remote.wait_for_data(gid)
    remote.call("changeOption", gid, {"max-download-limit": "0", **change})
    assert remote.wait_for(gid, lambda status: "errorCode" in status)["errorCode"] == code
    identical = (remote.dir / path).read_bytes() == content
    assert identical
