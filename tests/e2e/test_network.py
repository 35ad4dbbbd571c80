"""Name resolution against dnsmasq, and TLS in both roles against the openssl command."""

import socket
import subprocess

import pytest

from support.data import KIB, random_bytes
from support.isolation import ip
from support.process import free_port

NAME_RESOLVE_ERROR = 19

each_event_poll = pytest.mark.parametrize("event_poll", ["epoll", "poll", "select"])


@pytest.fixture
def dnsmasq(spawn, monkeypatch):
    """Answers on port 53, the only one that c-ares asks, so its tests must be isolated."""
    monkeypatch.setenv("RES_OPTIONS", "ndots:1 retrans:500")
    process = spawn(
        *("dnsmasq", "-d", "--conf-file=/dev/null", "--no-resolv", "--no-hosts"),
        *("--bind-interfaces", "--listen-address=127.0.0.1", "--address=/#/", "--log-queries"),
        *("--host-record=four.test,127.0.0.1", "--host-record=six.test,::1"),
    )
    process.wait_for_port(53)
    return process


@pytest.fixture
def fetch(korvoc, nginx, dnsmasq):
    """fetch(host, *options, expect=0) downloads a file from that host and checks it."""
    content = nginx.put("file", 10 * KIB)

    def run(host, *options, expect=0):
        process = korvoc.run(
            *("--async-dns-server=127.0.0.1", "--max-tries=1", *options, nginx.url("file", host)),
            expect=expect,
        )
        if expect == 0:
            assert korvoc.read("file") == content
            (korvoc.dir / "file").unlink()
        return process

    return run


@pytest.mark.isolated
@each_event_poll
def test_names_of_either_family_resolve_on_a_host_with_only_loopback(fetch, event_poll):
    option = f"--event-poll={event_poll}"
    fetch("four.test", option)
    fetch("six.test", option)
    failed = fetch("unknown.test", option, expect=NAME_RESOLVE_ERROR)
    assert "Domain name not found" in failed.output


@pytest.mark.isolated
@each_event_poll
def test_a_silent_name_server_times_out_and_the_next_is_asked(fetch, event_poll):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
        silent.bind(("127.0.0.2", 53))
        fetch("four.test", f"--event-poll={event_poll}", "--async-dns-server=127.0.0.2,127.0.0.1")
        assert b"\x04four\x04test" in silent.recv(512, socket.MSG_DONTWAIT)


@pytest.mark.isolated
def test_ipv6_is_not_looked_up_where_it_is_unusable(fetch, dnsmasq):
    fetch("six.test", "--disable-ipv6", expect=NAME_RESOLVE_ERROR)

    ip("address", "add", "192.0.2.1/32", "dev", "lo")
    fetch("six.test", expect=NAME_RESOLVE_ERROR)
    assert "query[A] six.test" in dnsmasq.output
    assert "query[AAAA]" not in dnsmasq.output

    # A numeric address needs no lookup, whatever addresses the host has.
    fetch("[::1]")


@pytest.fixture
def s_server(spawn, tmp_path):
    """s_server(credentials, *options) serves tmp_path over HTTPS and gives its port."""

    def start(credentials, *options):
        port = free_port()
        spawn(
            *("openssl", "s_server", "-WWW", "-accept", f"127.0.0.1:{port}", *options),
            *("-cert", credentials.certificate, "-key", credentials.key),
            cwd=tmp_path,
        ).wait_for_port(port)
        return port

    return start


@pytest.mark.parametrize("version, name", [("-tls1_2", "TLSv1.2"), ("-tls1_3", "TLSv1.3")])
def test_downloads_from_s_server(korvoc, s_server, authority, tmp_path, version, name):
    content = random_bytes(300 * KIB)
    (tmp_path / "file").write_bytes(content)
    port = s_server(authority.issue("server"), version)

    process = korvoc.run(
        f"--ca-certificate={authority.certificate}",
        "--console-log-level=debug",
        f"https://127.0.0.1:{port}/file",
    )
    assert korvoc.read("file") == content
    assert f"Securely connected to 127.0.0.1 (127.0.0.1:{port}) with {name}" in process.output


def test_refuses_a_server_that_cannot_be_trusted(korvoc, s_server, authority):
    trust = f"--ca-certificate={authority.certificate}"
    good = authority.issue("good")
    cases = [
        (s_server(authority.issue("other", "DNS:other.test")), [trust], "hostname does not match"),
        (s_server(good), [], "unable to get local issuer certificate"),
        (s_server(authority.issue_expired("old")), [trust], "certificate has expired"),
        (s_server(good, "-tls1_2"), [trust, "--min-tls-version=TLSv1.3"], "protocol error"),
    ]
    for port, options, reason in cases:
        process = korvoc.run(*options, f"https://127.0.0.1:{port}/file", expect=1)
        assert f"SSL/TLS handshake failure: {reason}" in process.output
    assert not list(korvoc.dir.iterdir())


@pytest.mark.parametrize("version", ["-tls1_2", "-tls1_3"])
def test_answers_s_client(korvoc, authority, version):
    credentials = authority.issue("server")
    port = free_port()
    korvoc.start(
        *("--enable-rpc", f"--rpc-listen-port={port}", "--rpc-secure"),
        *(f"--rpc-certificate={credentials.certificate}", f"--rpc-private-key={credentials.key}"),
    ).wait_for_port(port)

    # The identifier comes back, so both request and reply take more than one TLS record.
    identifier = "i" * (20 * KIB)
    body = f'{{"jsonrpc":"2.0","id":"{identifier}","method":"korvo.getVersion"}}'
    head = f"POST /jsonrpc HTTP/1.1\r\nConnection: close\r\nContent-Length: {len(body)}\r\n\r\n"
    reply = subprocess.run(
        ["openssl", "s_client", "-quiet", version, "-connect", f"127.0.0.1:{port}"]
        + ["-CAfile", authority.certificate, "-verify_return_error", "-verify_ip", "127.0.0.1"],
        input=head + body,
        capture_output=True,
        text=True,
        check=True,
        timeout=60,
    ).stdout
    assert reply.startswith("HTTP/1.1 200 OK")
    assert identifier in reply and '"version":' in reply
