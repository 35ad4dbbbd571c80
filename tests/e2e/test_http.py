"""HTTP and HTTPS against a real web server and a real proxy."""

import base64
import hashlib
import os
import signal
import sqlite3
import subprocess
import time

import pytest

from support.data import KIB, MIB
from support.process import free_port, wait_until

SPLIT = ("-x16", "-s16", "-k1M")
PAST = 1_500_000_000


def logged(nginx, count):
    """The requests, once `count` have ended: nginx logs each just after its last byte."""
    return wait_until(lambda: len(r := nginx.requests()) >= count and r, f"{count} requests")


def interrupt_after_some_data(korvoc, url):
    process = korvoc.start("--disk-cache=0", "--file-allocation=none", url)
    path = korvoc.dir / "file"
    process.wait_for(lambda: path.exists() and path.stat().st_size >= 64 * KIB, "some data")
    process.stop(signal.SIGINT, expect=7)


@pytest.fixture
def https(start_nginx, authority):
    return start_nginx(tls=authority.issue("server"))


@pytest.mark.parametrize("size", [0, 1, 3 * MIB + 1])
def test_http_and_https_by_name(korvoc, nginx, https, authority, size):
    for server, name in ((nginx, "plain"), (https, "secure")):
        content = server.put(name, size)
        korvoc.run(f"--ca-certificate={authority.certificate}", server.url(name, "localhost"))
        assert korvoc.read(name) == content
    assert sorted(os.listdir(korvoc.dir)) == ["plain", "secure"]


def test_a_client_certificate_opens_a_server_that_asks_for_one(korvoc, start_nginx, authority):
    nginx = start_nginx(
        f"ssl_verify_client on; ssl_client_certificate {authority.certificate};",
        tls=authority.issue("server"),
    )
    content = nginx.put("file", 100 * KIB)
    client = authority.issue("client")
    args = (f"--ca-certificate={authority.certificate}", nginx.url("file", "localhost"))
    korvoc.run(*args, expect=22)
    korvoc.run(f"--certificate={client.certificate}", f"--private-key={client.key}", *args)
    assert korvoc.read("file") == content


def test_a_file_is_split_over_sixteen_connections(korvoc, start_nginx):
    nginx = start_nginx("limit_rate 2m;")
    content = nginx.put("file", 32 * MIB + 5)
    korvoc.run(*SPLIT, nginx.url("file"))
    assert korvoc.read("file") == content
    wait_until(lambda: len({r["connection"] for r in nginx.requests()}) >= 16, "16 connections")


def test_mirrors_share_the_file_and_a_dead_one_is_passed_over(korvoc, start_nginx):
    first, second = start_nginx("limit_rate 2m;"), start_nginx("limit_rate 2m;")
    content = second.put("file", first.put("file", 6 * MIB))
    dead = f"http://127.0.0.1:{free_port()}/file"
    korvoc.run(*SPLIT, dead, first.url("file"), second.url("file"))
    assert korvoc.read("file") == content
    assert logged(first, 1) and logged(second, 1)


@pytest.mark.parametrize("connections, requests_each", [(1, 100), (4, 100), (1, 1), (4, 2)])
def test_pipelining_asks_for_single_pieces(korvoc, start_nginx, connections, requests_each):
    nginx = start_nginx(f"keepalive_requests {requests_each};")
    content = nginx.put("file", 9 * MIB + 7)
    options = ("--enable-http-pipelining", "-k1M")
    korvoc.run(*options, f"-x{connections}", f"-s{connections}", nginx.url("file"))
    assert korvoc.read("file") == content
    if (connections, requests_each) == (1, 100):
        pieces = [r for r in logged(nginx, 11) if r["status"] == "206"]
        assert pieces[-1]["range"] == f"bytes={9 * MIB}-{9 * MIB + 6}"
        assert len({r["connection"] for r in pieces}) == 1


@pytest.mark.parametrize("keep_alive, connections", [("true", 1), ("false", 5)])
def test_keep_alive_spans_downloads_redirects_and_errors(korvoc, start_nginx, keep_alive, connections):
    nginx = start_nginx("location = /moved { return 302 /b; }")
    contents = {name: nginx.put(name, 20 * KIB) for name in "abc"}
    urls = map(nginx.url, ("a", "missing", "moved", "c"))
    korvoc.run("-Z", "-j1", f"--enable-http-keep-alive={keep_alive}", *urls, expect=3)
    assert {name: korvoc.read(name) for name in contents} == contents
    assert len({r["connection"] for r in logged(nginx, 5)}) == connections


def test_head_comes_first_on_request_and_alone_in_a_dry_run(korvoc, nginx):
    content = nginx.put("file", 100 * KIB)
    korvoc.run("--dry-run", nginx.url("file"))
    assert not os.listdir(korvoc.dir)
    korvoc.run("--use-head", nginx.url("file"))
    assert korvoc.read("file") == content
    assert [r["method"] for r in logged(nginx, 3)] == ["HEAD", "HEAD", "GET"]


def test_an_interrupted_download_resumes_only_where_ranges_are_served(korvoc, start_nginx):
    nginx = start_nginx("location /whole/ { alias www/; max_ranges 0; }")
    content = nginx.put("file", 8 * MIB)
    interrupt_after_some_data(korvoc, nginx.url("slow/file"))
    korvoc.run(nginx.url("whole/file"), expect=8)
    korvoc.run(nginx.url("file"))
    assert korvoc.read("file") == content
    resumed = wait_until(lambda: [r for r in nginx.requests() if r["status"] == "206"])
    assert not resumed[0]["range"].startswith("bytes=0-")


def test_a_file_above_4_gib_is_continued_at_the_right_offset(korvoc, nginx):
    tail = nginx.put("tail", 3 * MIB)
    start = 4096 * MIB + MIB
    with open(nginx.root / "file", "wb") as served, open(korvoc.dir / "file", "wb") as partial:
        served.seek(start)
        served.write(tail)
        partial.truncate(start)
    korvoc.run("--continue", "--file-allocation=none", *SPLIT, nginx.url("file"))
    with open(korvoc.dir / "file", "rb") as result:
        assert result.read(3 * MIB) == bytes(3 * MIB)
        result.seek(start - 1)
        assert result.read() == b"\0" + tail


@pytest.mark.parametrize(
    "directives", ["ssi on; ssi_types *;", "gzip on; gzip_types *;", "gzip_static on;"]
)
def test_chunked_and_gzip_bodies_are_decoded(korvoc, start_nginx, directives):
    nginx = start_nginx(directives)
    content = nginx.put("file", b"".join(b"line %d\n" % i for i in range(200_000)))
    subprocess.run(["gzip", "-k", nginx.root / "file"], check=True)
    output = korvoc.run("--http-accept-gzip", "--console-log-level=info", nginx.url("file")).output
    assert "Transfer-Encoding: chunked" in output or "Content-Encoding: gzip" in output
    assert korvoc.read("file") == content


def test_redirects_lead_across_schemes_to_the_final_name(korvoc, start_nginx, https, authority):
    content = https.put("dir/real name", 50 * KIB)
    nginx = start_nginx(
        "absolute_redirect off; location = /a/start { return 301 ../next; }"
        f"location = /next {{ return 307 '{https.url('dir/real name', 'localhost')}'; }}"
    )
    korvoc.run(f"--ca-certificate={authority.certificate}", nginx.url("a/start"))
    assert korvoc.read("real name") == content


@pytest.mark.parametrize("challenge", ["true", "false"])
@pytest.mark.parametrize("source", ["uri", "options", "netrc"])
def test_basic_authentication(korvoc, start_nginx, home, source, challenge):
    nginx = start_nginx("auth_basic files; auth_basic_user_file users;")
    (nginx.dir / "users").write_text("me:{PLAIN}secret\n")
    content = nginx.put("file", 10 * KIB)

    def fetch(password, expect):
        args = [nginx.url("file")]
        if source == "uri":
            args = [nginx.url("file", f"me:{password}@127.0.0.1")]
        elif source == "options":
            args += ["--http-user=me", f"--http-passwd={password}"]
        else:
            (home / ".netrc").write_text(f"machine 127.0.0.1 login me password {password}\n")
            (home / ".netrc").chmod(0o600)
        korvoc.run(f"--http-auth-challenge={challenge}", *args, expect=expect)

    fetch("wrong", 24)
    fetch("secret", 0)
    assert korvoc.read("file") == content


@pytest.fixture
def guarded(start_nginx):
    """Serves /file to the cookie pass=1 only, which /login sets; the cookie banned=1 shuts out."""
    nginx = start_nginx(
        "location = /login { add_header Set-Cookie 'pass=1; Max-Age=3600';"
        "  add_header Set-Cookie 'hidden=1; HttpOnly'; return 302 /file; }"
        "location = /file { if ($cookie_pass != 1) { return 403; }"
        "  if ($cookie_banned) { return 403; } }"
    )
    nginx.put("file", b"members only")
    return nginx


def test_cookies_are_kept_across_redirects_and_sessions(korvoc, guarded):
    korvoc.run(guarded.url("file"), expect=22)
    korvoc.run("--save-cookies=jar", guarded.url("login"))
    korvoc.run("--load-cookies=jar", "-oagain", guarded.url("file"))
    assert korvoc.read("file") == korvoc.read("again") == b"members only"


def test_cookies_load_from_a_file_of_curl(korvoc, guarded):
    jar = korvoc.dir / "jar"
    subprocess.run(["curl", "-sS", "-c", jar, guarded.url("login")], check=True, capture_output=True)
    assert "#HttpOnly_" in jar.read_text()
    korvoc.run("--load-cookies=jar", "--save-cookies=saved", guarded.url("file"))
    assert b"pass" in korvoc.read("saved") and b"hidden" not in korvoc.read("saved")


@pytest.mark.parametrize(
    "table, clock",
    [
        ("moz_cookies(host, path, isSecure, expiry, name, value, lastAccessed)", int),
        (
            "cookies(host_key, path, secure, expires_utc, name, value, last_access_utc)",
            lambda seconds: (int(seconds) + 11644473600) * 1_000_000,
        ),
    ],
    ids=["mozilla", "chromium"],
)
def test_cookies_load_from_browser_databases(korvoc, guarded, table, clock):
    past, future = clock(PAST), clock(time.time() + 3600)
    with sqlite3.connect(korvoc.dir / "db") as db:
        db.execute(f"CREATE TABLE {table}")
        db.executemany(
            f"INSERT INTO {table} VALUES (?, ?, ?, ?, ?, ?, ?)",
            [
                (None, "/", 0, future, "banned", "no host", past),
                ("localhost", "/", 0, past, "banned", "expired", past),
                ("localhost", "/", 1, future, "banned", "secure", past),
                ("localhost", "/file", 0, future, "banned", "never used", None),
                (".localhost", "/", 0, future, "pass", "1", past),
            ],
        )
    db.close()
    korvoc.run("--load-cookies=db", guarded.url("file", "localhost"))
    assert korvoc.read("file") == b"members only"


def test_remote_time_and_conditional_get(korvoc, nginx):
    args = ("--remote-time", "--conditional-get", "--allow-overwrite", nginx.url("file"))
    for modified in (PAST, PAST, PAST + 60):
        content = nginx.put("file", b"as of %d" % modified)
        os.utime(nginx.root / "file", (modified, modified))
        korvoc.run(*args)
        assert korvoc.read("file") == content
        assert (korvoc.dir / "file").stat().st_mtime == modified
    assert [r["status"] for r in logged(nginx, 3)] == ["200", "304", "200"]


@pytest.mark.parametrize(
    "answer, options, code, requests",
    [
        ("404", (), 3, 1),
        ("404", ("--max-file-not-found=3",), 4, 3),
        ("401", (), 24, 1),
        ("500", (), 22, 1),
        ("503", (), 29, 1),
        ("503", ("--retry-wait=1", "--max-tries=2"), 29, 2),
        ("504", ("--max-tries=3",), 29, 3),
        ("302 /file", (), 23, 21),
    ],
)
def test_statuses_give_their_exit_codes(korvoc, start_nginx, answer, options, code, requests):
    nginx = start_nginx(f"return {answer};")
    korvoc.run(*options, nginx.url("file"), expect=code)
    assert len(logged(nginx, requests)) == requests
    assert not os.listdir(korvoc.dir)


@pytest.mark.parametrize("content", [b"", b"some content"])
@pytest.mark.parametrize("hashed, code", [(b"", 0), (b"other", 32)])
def test_checksums_and_digest_fields_are_verified(make_korvoc, start_nginx, content, hashed, code):
    digest = hashlib.sha256(content + hashed)
    field = f"MD5={'A' * 22}==,SHA-256={base64.b64encode(digest.digest()).decode()}"
    nginx = start_nginx(f"location /d/ {{ alias www/; add_header Digest '{field}'; }}")
    nginx.put("file", content)
    make_korvoc("a").run(f"--checksum=sha-256={digest.hexdigest()}", nginx.url("file"), expect=code)
    make_korvoc("b").run(nginx.url("d/file"), expect=code)
    contradiction = make_korvoc("c").run(
        f"--checksum=sha-256={'0' * 64}", nginx.url("d/file"), expect=1
    )
    assert "Invalid hash found in Digest header field." in contradiction.output


@pytest.mark.parametrize(
    "secure, method, verb", [(False, "get", "GET"), (False, "tunnel", "CONNECT"), (True, "get", "CONNECT")]
)
def test_a_proxy_fetches_or_tunnels(korvoc, nginx, https, authority, tinyproxy, secure, method, verb):
    server = https if secure else nginx
    content = server.put("file", 5 * MIB)
    args = (f"--ca-certificate={authority.certificate}", f"--proxy-method={method}", *SPLIT)
    korvoc.run(f"--all-proxy={tinyproxy.url('wrong')}", *args, server.url("file"), expect=None)
    assert not server.requests()
    korvoc.run(f"--all-proxy={tinyproxy.url()}", *args, server.url("file"))
    assert korvoc.read("file") == content
    assert {seen for seen, _ in tinyproxy.requests()} == {verb}


def test_no_proxy_goes_direct(korvoc, nginx, tinyproxy):
    content = nginx.put("file", KIB)
    korvoc.run(f"--http-proxy={tinyproxy.url()}", "--no-proxy=127.0.0.0/8", nginx.url("file"))
    assert korvoc.read("file") == content
    assert not tinyproxy.requests()
