"""The download queue: input and session files, existing files, the concurrency limit and hooks."""

import hashlib
import re
import signal
import threading

import pytest

from support.data import KIB, MIB, random_bytes
from support.process import wait_until
from support.remote import Remote
from support.servers import read_http_head


def respond(connection, body, known_length=True):
    length = f"Content-Length: {len(body)}\r\n" if known_length else ""
    connection.sendall(f"HTTP/1.1 200 OK\r\n{length}Connection: close\r\n\r\n".encode() + body)


@pytest.fixture
def input_file(tmp_path):
    """input_file(*lines) gives the option that reads them."""

    def write(*lines):
        (tmp_path / "input").write_text("\n".join(lines))
        return f"--input-file={tmp_path / 'input'}"

    return write


def test_a_failed_download_is_saved_and_completes_under_the_same_gid(
    korvoc, nginx, input_file, tmp_path
):
    nginx.put("good", KIB)
    session = tmp_path / "session"
    entries = input_file(nginx.url("good"), "# comment", nginx.url("missing"), " out=renamed")
    korvoc.run(entries, f"--save-session={session}", expect=3)

    uris, gid, *options = session.read_text().splitlines()
    assert (uris, options) == (nginx.url("missing") + "\t", [" out=renamed"])
    assert session.stat().st_mode & 0o777 == 0o600

    content = nginx.put("missing", KIB)
    output = korvoc.run(f"--input-file={session}", f"--save-session={session}").output
    assert f"{gid.removeprefix(' gid=')[:6]}|OK" in output
    assert korvoc.read("renamed") == content
    assert session.read_text() == ""


def test_deferred_input_skips_a_bad_entry(korvoc, nginx, input_file):
    contents = {name: nginx.put(name, KIB) for name in "abc"}
    entries = input_file(nginx.url("a"), nginx.url("b"), " split=many", nginx.url("c"))
    assert "--split" in korvoc.run(entries, "--deferred-input", "-j1").output
    assert {path.name: path.read_bytes() for path in korvoc.dir.iterdir()} == {
        name: contents[name] for name in "ac"
    }


def test_an_existing_file_is_kept_unless_told_otherwise(korvoc, nginx):
    content = nginx.put("a.tar.gz", 64 * KIB)
    url, existing = nginx.url("a.tar.gz"), korvoc.dir / "a.tar.gz"
    existing.write_bytes(b"mine")

    korvoc.run(url, "--auto-file-renaming=false", expect=13)
    for name in ("a.tar.1.gz", "a.tar.2.gz"):
        assert f"Renamed to {korvoc.dir / name}." in korvoc.run(url).output
        assert korvoc.read(name) == content
    assert existing.read_bytes() == b"mine"

    korvoc.run(url, "--allow-overwrite")
    assert existing.read_bytes() == content
    existing.write_bytes(content[: 40 * KIB])
    korvoc.run(url, "--continue")
    assert existing.read_bytes() == content


@pytest.mark.parametrize("known_length", [True, False], ids=["sized", "unsized"])
def test_simultaneous_downloads_of_one_name_get_a_file_each(korvoc, serve, known_length):
    together = threading.Barrier(3, timeout=30)

    def answer(connection):
        body = random_bytes(2 * MIB, read_http_head(connection).split()[1])
        length = f"Content-Length: {len(body)}\r\n" if known_length else ""
        connection.sendall(f"HTTP/1.1 200 OK\r\n{length}\r\n".encode() + body[:MIB])
        together.wait()
        connection.sendall(body[MIB:])

    paths = [f"{folder}/same" for folder in "abc"]
    korvoc.run("--force-sequential", *map(serve(answer).url, paths))
    received = {korvoc.read(name) for name in ("same", "same.1", "same.2")}
    assert received == {random_bytes(2 * MIB, f"/{path}") for path in paths}


def test_a_download_without_control_file_spares_an_interrupted_one(korvoc, serve):
    url = serve(lambda client: (read_http_head(client), respond(client, b"new", False))).url("f")
    for name in ("f", "f.korvo", "f.1", "f.1.korvo", "f.2.korvo"):
        (korvoc.dir / name).write_bytes(b"old")
    korvoc.run(url)
    assert {path.name: path.read_bytes() for path in korvoc.dir.iterdir()} == {
        **dict.fromkeys(("f", "f.korvo", "f.1", "f.1.korvo"), b"old"),
        "f.2": b"new",
    }


def test_no_more_downloads_run_than_allowed(korvoc, serve, input_file, tmp_path):
    pair = threading.Barrier(2, timeout=30)

    def answer(connection):
        read_http_head(connection)
        pair.wait()
        respond(connection, b"x")

    server = serve(answer)
    entries = input_file(*(server.url(str(number)) for number in range(6)))
    log = tmp_path / "log"
    korvoc.run(entries, "-j2", f"--log={log}")
    running = peak = 0
    for event in re.findall(r"Connecting to |Download complete:", log.read_text()):
        running += 1 if event.startswith("Connecting") else -1
        peak = max(peak, running)
    assert (peak, running) == (2, 0)


@pytest.fixture
def hooks(tmp_path):
    """hooks(*events) gives their options; hooks.calls(count) waits for that many calls."""
    record = tmp_path / "calls"
    record.touch()

    def options(*events):
        for event in events:
            script = tmp_path / f"on {event}"
            script.write_text(f'#!/bin/sh\necho "{event}|$1|$2|$3" >> "{record}"\n')
            script.chmod(0o755)
            yield f"--on-download-{event}={script}"

    def calls(count):
        wait_until(lambda: record.read_text().count("\n") >= count, f"{count} hook calls")
        return sorted(tuple(line.split("|")) for line in record.read_text().splitlines())

    options.calls = calls
    return options


@pytest.mark.parametrize(
    "events, on_success, on_failure",
    [(("complete", "error", "stop"), "complete", "error"), (("stop",), "stop", "stop")],
)
def test_one_hook_runs_at_the_end_of_a_download(
    korvoc, nginx, input_file, hooks, events, on_success, on_failure
):
    nginx.put("good", KIB)
    good, bad = "1" * 16, "2" * 16
    entries = input_file(
        *(nginx.url("good"), f" gid={good}", " out=a $b"), *(nginx.url("bad"), f" gid={bad}")
    )
    korvoc.run(entries, *hooks(*events), expect=3)
    assert hooks.calls(2) == [
        (on_success, good, "1", str(korvoc.dir / "a $b")),
        (on_failure, bad, "1", ""),
    ]


def test_hooks_follow_a_download_that_is_paused_and_interrupted(korvoc, nginx, hooks):
    nginx.put("big", 16 * MIB)
    remote = Remote(korvoc, *hooks("start", "pause", "stop", "error"))
    gid = remote.call("addUri", [nginx.url("slow/big")])
    remote.wait_for_data(gid)
    remote.call("pause", gid)
    remote.wait_for(gid, status="paused")
    remote.call("unpause", gid)
    remote.wait_for(gid, status="active")
    remote.process.stop(signal.SIGINT, expect=7)
    assert [call[:2] for call in hooks.calls(4)] == [
        (event, gid) for event in ("pause", "start", "start", "stop")
    ]


@pytest.mark.parametrize("right, expect", [(True, 0), (False, 32)])
def test_good_pieces_do_not_excuse_a_file_from_a_checksum_that_is_due(
    korvoc, tmp_path, right, expect
):
    content = random_bytes(KIB)
    (korvoc.dir / "f").write_bytes(content)
    document = tmp_path / "f.meta4"
    document.write_text(
        '<metalink xmlns="urn:ietf:params:xml:ns:metalink"><file name="f"><size>1024</size>'
        f'<hash type="sha-256">{hashlib.sha256(content if right else b"").hexdigest()}</hash>'
        f'<pieces length="1024" type="sha-1"><hash>{hashlib.sha1(content).hexdigest()}</hash></pieces>'
        "<url>http://127.0.0.1:9/f</url></file></metalink>"
    )
    korvoc.run("-M", document, "-V", "--realtime-chunk-checksum=false", expect=expect)


@pytest.mark.parametrize("known_length", [False, True])
def test_a_stream_that_is_paused_before_its_check_starts_again(korvoc, serve, known_length):
    body, huge = random_bytes(20 * KIB), 2**36
    lengths_known = [False, known_length]

    def stream(connection):
        read_http_head(connection)
        respond(connection, body, lengths_known.pop(0))

    def announce_huge(connection):
        read_http_head(connection)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % huge)

    # Checks take turns, so that of a huge sparse file holds back the stream's.
    with open(korvoc.dir / "huge", "wb") as file:
        file.truncate(huge)
    remote = Remote(korvoc, "--allow-overwrite")
    checked = {"checksum": f"sha-1={hashlib.sha1(body).hexdigest()}"}
    existing = {**checked, "allow-overwrite": "false", "check-integrity": "true"}
    blocker = remote.call("addUri", [serve(announce_huge).url("huge")], existing)
    remote.wait_for(blocker, lambda status: "verifiedLength" in status)
    gid = remote.call("addUri", [serve(stream).url("file")], checked)
    remote.wait_for(gid, verifyIntegrityPending="true")
    remote.call("pause", gid)
    remote.call("forceRemove", blocker)
    remote.wait_for(gid, status="paused")
    (korvoc.dir / "huge").unlink()

    remote.call("unpause", gid)
    status = remote.wait_for(gid, lambda status: "errorCode" in status)
    assert status["errorCode"] == "0", status["errorMessage"]
    assert korvoc.read("file") == body


def test_the_session_is_saved_at_intervals_as_the_queue_changes(korvoc):
    session = korvoc.dir / "session"
    remote = Remote(korvoc, f"--save-session={session}", "--save-session-interval=1")
    gid = remote.call("addUri", ["http://127.0.0.1:9/file"], {"pause": "true"})
    wait_until(lambda: session.exists() and gid in session.read_text(), "the download to be saved")
    remote.call("remove", gid)
    wait_until(lambda: gid not in session.read_text(), "the removal to be saved")
