"""HTTP servers and proxies that lie, truncate or trickle."""

import base64
import gzip
import hashlib
import itertools
import os
import socket
import time

import pytest

from support.data import MIB, random_bytes
from support.servers import read_http_head

BODY = random_bytes(1000)
GZIPPED = gzip.compress(BODY)
CHUNKED = "Transfer-Encoding: chunked"
GZIP = "Content-Encoding: gzip"
CLOSE = None
PATIENT = ("--max-tries=1", "--timeout=30")


def head(status, *fields):
    return "\r\n".join((f"HTTP/1.1 {status} Status", *fields, "", "")).encode()


def length(body):
    return f"Content-Length: {len(body)}"


def whole(body, *fields, status=200):
    return head(status, length(body), *fields) + body


def chunks(*pieces):
    return b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in (*pieces, b""))


def digest(body):
    return f"Digest: SHA-256={base64.b64encode(hashlib.sha256(body).digest()).decode()}"


@pytest.fixture
def script(serve):
    """script(*answers) gives each request the next answer, and the last one from then on.

    An answer is bytes, or a sequence of them that are sent apart; CLOSE ends the connection.
    """

    def start(*answers):
        upcoming = itertools.chain(answers, itertools.repeat(answers[-1]))

        def handle(connection):
            server.connections += 1
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while True:
                server.requests.append(read_http_head(connection))
                answer = next(upcoming)
                for piece in [answer] if isinstance(answer, bytes) else answer:
                    if piece is CLOSE:
                        return
                    connection.sendall(piece)
                    time.sleep(0.002)

        server = serve(handle)
        server.requests, server.connections = [], 0
        return server

    return start


def trickled(data, size=20):
    return [data[i : i + size] for i in range(0, len(data), size)]


MEMBERS = [gzip.compress(BODY[:400]), gzip.compress(BODY[400:]), b"padding"]
SOUND = {
    "until close": [head(200), BODY, CLOSE],
    "trickled": trickled(whole(BODY)),
    "trickled gzip chunks": trickled(head(200, CHUNKED, GZIP) + chunks(GZIPPED[:9], GZIPPED[9:])),
    "informational heads": head(100) + head(103, "Link: </x>") + whole(BODY),
    "more than announced": whole(BODY) + b"surplus",
    "no entity length": whole(BODY, "Content-Range: bytes 0-999/*", status=206),
    "unknown coding": [head(200, "Content-Encoding: br"), BODY, CLOSE],
    "counted members": [head(200, GZIP, length(b"".join(MEMBERS))), *MEMBERS],
    "chunked members": [head(200, GZIP, CHUNKED), *trickled(chunks(*MEMBERS), 200)],
    "members until close": [head(200, GZIP), *MEMBERS, CLOSE],
    "digest of the compressed bytes": whole(GZIPPED, GZIP, digest(GZIPPED)),
}


@pytest.mark.parametrize("case", SOUND)
def test_an_odd_but_sound_answer_gives_the_whole_file(korvoc, script, case):
    korvoc.run(*PATIENT, "--http-accept-gzip", script(SOUND[case]).url("file"), timeout=20)
    assert korvoc.read("file") == BODY


EOF = "Got EOF from the server."
RANGE = "Invalid range header."
BROKEN = {
    "nothing": ([CLOSE], 1, EOF),
    "no HTTP": (b"SSH-2.0\r\n", 1, "Bad Status-Line"),
    "cut head": ([b"HTTP/1.1 200 OK\r\nContent-Le", CLOSE], 1, EOF),
    "endless head": (b"HTTP/1.1 200 OK\r\n" + b"X: y\r\n" * 200_000, 1, "Too large HTTP header"),
    "endless 100s": (head(100) * 60_000, 1, "Too large HTTP header"),
    "cut body": ([whole(BODY)[:-1], CLOSE], 1, EOF),
    "stalled body": (whole(BODY)[:-1], 2, "Timeout."),
    "negative length": (head(200, "Content-Length: -1"), 1, "must be positive"),
    "absurd length": (head(200, f"Content-Length: {2**63 - 1}"), None, "Too large file size."),
    "cut chunks": ([head(200, CHUNKED) + chunks(BODY)[:-2], CLOSE], 1, EOF),
    "bad chunk": (head(200, CHUNKED) + b"2\r\nabc\r\n", 1, "Bad chunk encoding"),
    "unknown transfer coding": (head(200, "Transfer-Encoding: br"), 1, "is not supported"),
    "gzip cut by chunks": (head(200, CHUNKED, GZIP) + chunks(GZIPPED[:-1]), 1, EOF),
    "gzip cut by its length": (whole(GZIPPED[:-1], GZIP), 1, EOF),
    "gzip cut by a close": ([head(200, GZIP), GZIPPED[:-1], CLOSE], 1, EOF),
    "corrupt gzip": (whole(GZIPPED[:-8] + bytes(8), GZIP), 1, "inflate() failed"),
    "late start": (whole(BODY[1:], "Content-Range: bytes 1-999/1000", status=206), 8, RANGE),
    "late open start": (whole(BODY[1:], "Content-Range: bytes 1-999/*", status=206), 8, RANGE),
    "empty range": (whole(b"", "Content-Range: bytes 0-999/1000", status=206), 8, RANGE),
    "front of the gzip": (whole(GZIPPED, GZIP, f"Content-Range: bytes 0-{len(GZIPPED) - 1}/9999"), 1, EOF),
    "unasked 304": (head(304), 22, "Got 304 without"),
    "nowhere to go": (head(302, "Location:", length(b"")), 1, "Redirect to"),
}


@pytest.mark.parametrize("case", BROKEN)
def test_a_broken_answer_fails(korvoc, script, case):
    answer, code, message = BROKEN[case]
    options = ("--max-tries=1", f"--timeout={1 if code == 2 else 30}", "--http-accept-gzip")
    process = korvoc.run(*options, script(answer).url("file"), expect=code, timeout=20)
    assert process.returncode > 0 and message in process.output


def test_gzip_that_was_not_asked_for_is_stored_as_it_comes(korvoc, script):
    korvoc.run(script(whole(GZIPPED, GZIP, digest(GZIPPED))).url("file"))
    assert korvoc.read("file") == GZIPPED


def test_a_first_answer_with_half_the_file_is_followed_by_a_request_for_the_rest(korvoc, script):
    server = script(
        whole(BODY[:500], "Content-Range: bytes 0-499/1000", status=206) + b"?" * 500,
        whole(BODY[500:], "Content-Range: bytes 500-999/1000", status=206),
    )
    korvoc.run(*PATIENT, server.url("file"), timeout=20)
    assert korvoc.read("file") == BODY


@pytest.mark.parametrize("option", ["--use-head", "--enable-http-pipelining", "--split=1"])
@pytest.mark.parametrize("retry, expected", [(BODY[:10], BODY[:10]), (b"", b""), (None, None)])
def test_the_retry_of_an_unknown_length_ends_at_its_own_length(korvoc, serve, option, retry, expected):
    answers = [whole(BODY)[:-1] if retry is None else whole(retry), head(200, CHUNKED) + b"fff\r\n" + BODY]

    def handle(connection):
        while read_http_head(connection).startswith("HEAD"):
            connection.sendall(head(200, CHUNKED))
        connection.sendall(answers.pop())
        if not answers and retry is not None:
            server.stopped.wait()

    server = serve(handle)
    process = korvoc.run(option, "--max-tries=2", server.url("file"), expect=None, timeout=20)
    if retry is None:
        assert process.returncode == 1 and EOF in process.output
    else:
        assert (process.returncode, korvoc.read("file")) == (0, expected)


@pytest.mark.parametrize(
    "retry",
    [
        whole(BODY[:10], "Content-Range: bytes 0-9/1000", status=206),
        [head(206, "Content-Range: bytes 0-999/1000"), BODY[:10], CLOSE],
    ],
    ids=["front", "cut"],
)
def test_the_retry_of_an_unknown_length_is_held_to_its_content_range(korvoc, script, retry):
    server = script([head(200, CHUNKED), CLOSE], retry)
    assert EOF in korvoc.run("--max-tries=2", server.url("file"), expect=1).output


def test_a_refused_transfer_coding_leaves_the_next_mirror_a_fresh_start(korvoc, script):
    bad = script(head(200, "Transfer-Encoding: br"))
    good = script([whole(BODY)[:-1], CLOSE], whole(BODY[-1:], "Content-Range: bytes 999-999/1000", status=206))
    korvoc.run("--uri-selector=inorder", "--split=1", bad.url("file"), good.url("file"), timeout=20)
    assert korvoc.read("file") == BODY


def test_a_range_that_ends_before_its_start_is_not_asked_for_for_ever(korvoc, script):
    # Only for an FTP file is a range left open, so that any end will do.
    proxy = script([whole(BODY)[:-1], CLOSE], whole(b"x", "Content-Range: bytes 999-5/1000", status=206))
    korvoc.run(f"--ftp-proxy={proxy.url()}", "ftp://origin.test/file", expect=8, timeout=20)


def test_not_modified_does_not_complete_a_partial_file(korvoc, script):
    server = script([whole(BODY)[:-1], CLOSE], head(304))
    for _ in ("with storage", "with a control file"):
        process = korvoc.run("--header=If-None-Match: x", server.url("file"), expect=22)
        assert "Unexpected status 304" in process.output
        assert (korvoc.dir / "file.korvo").exists()


@pytest.mark.parametrize("status, code", [(504, 0), (302, 32)])
def test_a_digest_counts_on_a_redirect_but_not_on_an_error(korvoc, script, status, code):
    server = script(whole(b"page", digest(b"page"), "Location: /file", status=status), whole(BODY))
    korvoc.run(server.url("file"), expect=code)


@pytest.mark.parametrize(
    "answer, connections",
    [
        ([head(302, "Location: /file", "Content-Range: bytes */9", length(BODY)), BODY], 1),
        ([head(302, "Location: /file", CHUNKED), *trickled(chunks(b"moved"), 3)], 1),
        (head(302, "Location: /file"), 2),
        (whole(b"moved", "Location: /file", status=302) + whole(b"forged"), 2),
        ([head(302, "Location: /file", length(BODY)), CLOSE], 2),
        (head(302, "Location: /file", f"Content-Length: {2**40}") + bytes(2 * MIB), 2),
    ],
    ids=["counted", "chunked", "unframed", "surplus", "cut", "endless"],
)
def test_a_connection_is_reused_only_after_exactly_the_skipped_body(korvoc, script, answer, connections):
    server = script(answer, whole(BODY))
    korvoc.run(*PATIENT, server.url("start"), timeout=20)
    assert (korvoc.read("file"), server.connections) == (BODY, connections)


def test_a_challenge_without_a_user_name_is_not_answered_for_ever(korvoc, script, home):
    (home / ".netrc").write_text("machine 127.0.0.1 password secret\n")
    (home / ".netrc").chmod(0o600)
    server = script(whole(b"", status=401))
    korvoc.run("--http-auth-challenge", server.url("file"), expect=24)
    assert len(server.requests) == 1


def test_a_proxy_cannot_answer_for_an_https_server(korvoc, script):
    proxy = script(head(200) + whole(b"forged"))
    process = korvoc.run(*PATIENT, f"--https-proxy={proxy.url()}", "https://origin.test/f", expect=1)
    assert "Proxy connection failed." in process.output
    assert not os.listdir(korvoc.dir)


def test_secrets_stay_out_of_the_log(korvoc, script):
    proxy = script(
        whole(b"", "Location: http://u:secret2@origin.test/file", "Set-Cookie: a=secret3", status=302),
        whole(BODY, "Link: <http://u:secret4@mirror.test/file>; rel=duplicate"),
    )
    options = ("--log=log", f"--http-proxy={proxy.url()}", "--http-proxy-user=u")
    process = korvoc.run(*options, "--http-proxy-passwd=secret5", "http://u:secret1@origin.test/a")
    assert "Cookie: a=secret3;" in proxy.requests[1]
    log = korvoc.read("log").decode()
    assert "GET http://u:********@origin.test/file" in log
    assert not any(f"secret{n}" in log + process.output for n in range(1, 6))
    assert "Basic " not in log
