"""Time-outs, retries, speed limits, addresses and connection reuse."""

import contextlib
import socket
import time

import pytest
from support.data import KIB, MIB, random_bytes
from support.isolation import mount
from support.process import free_port
from support.servers import read_http_head

VERBOSE = "--console-log-level=info"


def response(status, body=b"", length=None, extra=""):
    length = len(body) if length is None else length
    head = f"HTTP/1.1 {status}\r\nContent-Length: {length}\r\nConnection: close\r\n{extra}\r\n"
    return head.encode() + body


class Script:
    """Gives the answers in turn, the last one for ever. An answer may be a function of the head."""

    def __init__(self, serve, *answers, stall=False):
        self.times = []
        self._answers, self._stall = answers, stall
        self._server = serve(self._handle)
        self.url = self._server.url("file")

    def _handle(self, connection):
        head = read_http_head(connection)
        self.times.append(time.monotonic())
        answer = self._answers[min(len(self.times), len(self._answers)) - 1]
        connection.sendall(answer(head) if callable(answer) else answer)
        if self._stall:
            self._server.stopped.wait()


def send_data(connection):
    read_http_head(connection)
    connection.sendall(response("200 OK", b"data"))


@contextlib.contextmanager
def deaf_listener(host, port=0):
    """Yields a port whose backlog is full, so that connects to it get no answer."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.create_server((host, port), family=family, backlog=0) as listener:
        port = listener.getsockname()[1]
        with socket.create_connection((host, port)):
            yield port


@pytest.fixture
def name_host(tmp_path, monkeypatch):
    """name_host(*addresses) makes them those of "host.test". For isolated tests only."""
    (tmp_path / "host.conf").write_text("multi on\n")
    monkeypatch.setenv("RESOLV_HOST_CONF", str(tmp_path / "host.conf"))
    hosts = tmp_path / "hosts"
    hosts.touch()
    mount("--bind", hosts, "/etc/hosts")
    return lambda *addresses: hosts.write_text("".join(f"{a} host.test\n" for a in addresses))


@pytest.mark.parametrize("answer", [b"", response("200 OK", length=1000)], ids=["head", "body"])
def test_a_silent_server_times_out_on_every_try(answer, korvoc, serve):
    script = Script(serve, answer, stall=True)
    output = korvoc.run("--timeout=1", "--max-tries=2", script.url, expect=2).output
    assert "Timeout." in output
    assert len(script.times) == 2 and script.times[1] - script.times[0] > 0.9


def test_a_connect_without_answer_times_out(korvoc):
    with deaf_listener("127.0.0.1") as port:
        url = f"http://127.0.0.1:{port}/file"
        output = korvoc.run("--connect-timeout=1", "-m1", url, expect=2, timeout=30).output
    assert "Timeout." in output


def test_a_refused_connection_is_tried_max_tries_times_and_hides_the_password(korvoc):
    url = f"http://user:hunter2@127.0.0.1:{free_port()}/file"
    output = korvoc.run("--console-log-level=debug", "--max-tries=3", url, expect=1).output
    assert output.count("Connecting to 127.0.0.1") == 3
    assert "3 times attempted, but no success" in output
    assert "user:********@" in output and "hunter2" not in output


def test_a_cut_transfer_goes_on_at_once_from_where_it_stopped(korvoc, serve):
    content = random_bytes(100 * KIB)
    cut = 40 * KIB + 7

    def rest(head):
        assert f"Range: bytes={cut}-" in head
        span = f"Content-Range: bytes {cut}-{len(content) - 1}/{len(content)}\r\n"
        return response("206 Partial Content", content[cut:], extra=span)

    script = Script(serve, response("200 OK", content[:cut], len(content)), rest)
    korvoc.run("--retry-wait=600", script.url)
    assert korvoc.read("file") == content


def test_only_an_unavailable_service_is_given_retry_wait(korvoc, serve):
    script = Script(serve, response("503 Unavailable"), response("200 OK", b"data"))
    korvoc.run("--retry-wait=2", script.url)
    assert script.times[1] - script.times[0] > 1.9
    assert korvoc.read("file") == b"data"


def test_a_failed_mirror_is_replaced_by_the_next(korvoc, nginx):
    content = nginx.put("file", 10 * KIB)
    dead = f"http://127.0.0.1:{free_port()}/file"
    korvoc.run("--uri-selector=inorder", dead, nginx.url("gone/file"), nginx.url("file"))
    assert korvoc.read("file") == content


@pytest.mark.parametrize("always_resume, code", [("true", 8), ("false", 0)])
def test_a_server_without_ranges_means_starting_over(always_resume, code, korvoc, serve):
    content = random_bytes(100 * KIB)
    (korvoc.dir / "file").write_bytes(b"stale" * 10 * KIB)
    script = Script(serve, response("200 OK", content))
    korvoc.run("--continue", f"--always-resume={always_resume}", script.url, expect=code)
    assert (korvoc.read("file") == content) == (code == 0)


@pytest.mark.parametrize(
    "limit, names", [("--max-download-limit", "a"), ("--max-overall-download-limit", "ab")]
)
def test_speed_limits_hold_a_fast_server_back(limit, names, korvoc, nginx):
    contents = [nginx.put(name, 900 * KIB // len(names)) for name in names]
    start = time.monotonic()
    korvoc.run(f"{limit}=300K", "--force-sequential", *map(nginx.url, names))
    assert time.monotonic() - start > 2
    assert [korvoc.read(name) for name in names] == contents


def test_a_stalled_transfer_falls_below_the_lowest_speed(korvoc, serve):
    script = Script(serve, response("200 OK", b"a start", MIB), stall=True)
    output = korvoc.run("--lowest-speed-limit=10K", "--timeout=1", script.url, expect=5).output
    assert "Too slow Downloading speed" in output
    assert len(script.times) == 1


@pytest.mark.parametrize("poll", ["epoll", "poll", "select"])
@pytest.mark.parametrize("async_dns", ["true", "false"])
def test_a_split_download_by_name_with_each_poll_and_resolver(poll, async_dns, korvoc, nginx):
    content = nginx.put("file", 4 * MIB + 1)
    options = f"--event-poll={poll}", f"--async-dns={async_dns}", "-x4", "-s4", "-k1M"
    korvoc.run(*options, nginx.url("file", host="localhost"))
    assert korvoc.read("file") == content


def test_a_tls_connection_is_reused_only_for_the_name_it_was_verified_for(
    korvoc, start_nginx, authority
):
    server = start_nginx(tls=authority.issue("server", "IP:127.0.0.1"))
    for name in "abc":
        server.put(name, KIB)
    urls = server.url("a"), server.url("b"), server.url("c", host="localhost")
    trust = f"--ca-certificate={authority.certificate}"
    korvoc.run(trust, "--disable-ipv6", "-j1", "--force-sequential", *urls, expect=1)
    first, second = server.requests()
    assert first["connection"] == second["connection"]
    assert not (korvoc.dir / "c").exists()


@pytest.mark.isolated
def test_a_dead_address_of_a_host_costs_no_try(korvoc, serve, name_host):
    addresses = "127.0.0.2", "127.0.0.3"
    name_host(*addresses)
    # The resolver chooses the order, so each address takes its turn at being the live one.
    urls = [f"http://host.test:{serve(send_data, host=a).port}/{a}" for a in addresses]
    output = korvoc.run(VERBOSE, "-m1", "--async-dns=false", "--force-sequential", *urls).output
    assert output.count("Trying another address") == 1


@pytest.mark.isolated
def test_ipv4_takes_over_from_a_stalled_ipv6_connect(korvoc, serve, name_host):
    name_host("::1", "127.0.0.1")
    with deaf_listener("::1", serve(send_data).port) as port:
        url = f"http://host.test:{port}/file"
        output = korvoc.run(VERBOSE, "-m1", "--async-dns=false", url).output
    assert "Use backup connection address 127.0.0.1" in output
    assert korvoc.read("file") == b"data"


@pytest.mark.isolated
@pytest.mark.parametrize("async_dns", ["true", "false"])
def test_an_unknown_host_is_not_retried(async_dns, korvoc):
    korvoc.run(f"--async-dns={async_dns}", "http://nowhere.test/file", expect=19)
