"""The remote-control server on the wire: its transports, its locks and hostile clients."""

import contextlib
import gzip
import json
import os
import socket
import subprocess
import time
import urllib.parse
import xmlrpc.client

import pytest
import websockets.exceptions

from support.data import MIB
from support.isolation import ip
from support.process import is_listening
from support.remote import Remote, b64, request
from support.servers import read_http_head
from support.torrents import Torrent, peer_options

ADD = (["http://127.0.0.1:9/file"], {"pause": "true"})
PARSE_ERROR, INVALID_REQUEST, INVALID_PARAMS = -32700, -32600, -32602
UPGRADE = {
    "Upgrade": "websocket",
    "Connection": "keep-alive, Upgrade",
    "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
    "Sec-WebSocket-Version": "13",
}


@pytest.fixture(params=["plain", "tls"])
def remote(request, korvoc, authority):
    return Remote(korvoc, secret="s3cret", authority=authority if request.param == "tls" else None)


def get_path(value, **fields):
    query = urllib.parse.urlencode({**fields, "params": b64(json.dumps(value).encode())})
    return f"/jsonrpc?{query}"


def connect(remote):
    return socket.create_connection(("127.0.0.1", remote.port), timeout=30)


def process_field(remote, file, index):
    with open(f"/proc/{remote.process.pid}/{file}") as stream:
        return int(stream.read().split()[index])


def test_json_rpc_by_post_get_and_jsonp(remote):
    add = request("addUri", *remote.token, *ADD, id="a")
    count = request("getGlobalStat", *remote.token, id=None)

    added, failed, counted = remote.post([add, 5, request("nothing", *remote.token), count])
    assert added["id"] == "a" and failed["error"]["code"] == 1
    assert (counted["id"], counted["result"]["numWaiting"]) == (None, "1")

    response = remote.http("GET", get_path(add["params"], method=add["method"], id="7"))
    assert response.headers["Content-Type"] == "application/json-rpc"
    assert response.body.startswith(b'{"id":"7","jsonrpc":"2.0","result":"')

    response = remote.http("GET", get_path([count], jsoncallback="show"))
    assert response.headers["Content-Type"] == "text/javascript"
    assert response.body.startswith(b"show([") and b'"numWaiting":"2"' in response.body

    response = remote.http("POST", "/jsonrpc", json.dumps(count), {"Accept-Encoding": "br, GZip"})
    assert response.headers["Content-Encoding"] == "gzip"
    assert json.loads(gzip.decompress(response.body))["result"]["numWaiting"] == "2"


def test_curl_reuses_its_connection(remote, authority):
    url = remote.url("/jsonrpc")
    output = subprocess.run(
        ["curl", "-sf", "--compressed", "--cacert", authority.certificate, "-w", "|%{num_connects}|"]
        + ["-d", json.dumps(request("getVersion", *remote.token)), url, url],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split("|")
    assert [json.loads(reply)["result"]["version"] for reply in output[0:4:2]] == ["1.37.0"] * 2
    assert output[1::2] == ["1", "0"]


def test_xml_rpc(remote):
    with remote.xmlrpc() as server:
        gid = server.korvo.addUri(*remote.token, ADD[0], {**ADD[1], "out": "<é&>"}, 0)
        [file] = server.korvo.getFiles(*remote.token, gid)
        assert file["path"] == f"{remote.dir}/<é&>"

        results = server.system.multicall(
            [
                {"methodName": "korvo.changePosition", "params": [*remote.token, gid, -1, "POS_CUR"]},
                {"methodName": "system.multicall"},
                {},
                5,
            ]
        )
        assert results[0] == [0]
        assert [fault["faultString"] for fault in results[1:]] == [
            "Recursive system.multicall forbidden.",
            "Missing methodName.",
            "system.multicall expected struct.",
        ]
        with pytest.raises(xmlrpc.client.Fault, match="No such method: nothing"):
            server.nothing(*remote.token)


def test_websocket_messages(remote):
    version = json.dumps(request("getVersion", *remote.token))
    with remote.websocket() as client:
        for message in (version, version.encode(), (version[:5], version[5:20], version[20:])):
            client.send(message)
            assert client.receive()["result"]["version"] == "1.37.0"
        client.send([request("getGlobalStat", *remote.token, id=number) for number in range(5000)])
        assert [reply["id"] for reply in client.receive()] == list(range(5000))
        for number in range(600):
            client.send(request("system.listNotifications", id=number))
        assert [client.receive()["id"] for _ in range(600)] == list(range(600))

        client.ping()
        assert client.receive()["error"]["code"] == INVALID_REQUEST


def test_no_method_runs_without_the_token(korvoc):
    remote = Remote(korvoc, secret="s3cret")
    unauthorized = {"code": 1, "message": "Unauthorized"}
    protected = [name for name in remote.call("system.listMethods") if name.startswith("korvo.")]
    tokens = [[], ["token:"], ["token:s3cre"], ["s3cret"], [5, "token:s3cret"]]
    calls = [request(name, *token, *ADD) for name in protected for token in tokens]
    items = [{"methodName": call["method"], "params": call["params"]} for call in calls]
    multicall = request("system.multicall", items)

    with remote.websocket() as client:
        client.send(calls + [multicall])
        assert client.call("getGlobalStat", *remote.token), "overtakes the delayed reply"
        for *replies, nested in (remote.post(calls + [multicall]), client.receive()):
            assert [reply["error"] for reply in replies] == nested["result"]
            assert nested["result"] == [unauthorized] * len(calls)
    with remote.xmlrpc() as server:
        assert {fault["faultString"] for fault in server.system.multicall(items)} == {"Unauthorized"}
        with pytest.raises(xmlrpc.client.Fault, match="Unauthorized"):
            server.korvo.addUri(*ADD)

    def processor_seconds():
        ticks = process_field(remote, "stat", 13) + process_field(remote, "stat", 14)
        return ticks / os.sysconf("SC_CLK_TCK")

    started, used = time.monotonic(), processor_seconds()
    response = remote.http("GET", get_path(ADD, method="korvo.addUri", id="1"))
    assert (response.status, json.loads(response.body)["error"]) == (400, unauthorized)
    assert time.monotonic() - started > 0.9
    assert processor_seconds() - used < 0.25, "the delay must not spin the loop"
    assert remote.call("tellWaiting", 0, 10) == []


def test_basic_authentication_guards_every_transport_and_is_not_logged(korvoc, tmp_path):
    log = tmp_path / "log"
    remote = Remote(korvoc, "--rpc-user=me", "--rpc-passwd=pa:ss", f"--log={log}", secret="s3cret")
    add = request("addUri", *remote.token, *ADD)
    right = {"Authorization": "Basic " + b64(b"me:pa:ss")}
    wrong = [f"Basic {b64(text)}" for text in (b"me", b"me:pa", b"you:pa:ss")]
    for value in ["", "basic " + b64(b"me:pa:ss"), *wrong]:
        for arguments in (("POST", "/jsonrpc", json.dumps(add)), ("GET", get_path(add), None)):
            response = remote.http(*arguments, {"Authorization": value})
            assert response.status == 401
            assert response.headers["WWW-Authenticate"] == 'Basic realm="korvo"'
    with pytest.raises(xmlrpc.client.ProtocolError, match="401"):
        remote.xmlrpc("me:wrong@").korvo.addUri(*remote.token, *ADD)
    with pytest.raises(websockets.exceptions.InvalidHandshake, match="401"):
        remote.websocket()
    assert remote.http("OPTIONS", get_path(add), json.dumps(add)).body == b""
    assert remote.http("OPTIONS", "/jsonrpc", headers=UPGRADE).status == 400

    path = get_path(request("tellWaiting", *remote.token, 0, 10))
    response = remote.http("GET", path, headers={**right, "Cookie": "first\r\n folded=crumb"})
    assert json.loads(response.body)["result"] == []
    with remote.websocket("me:pa:ss@") as client:
        assert client.call("getVersion", *remote.token)

    remote.process.stop()
    logged = log.read_text()
    assert "GET /jsonrpc?params=<snip> HTTP/1.1" in logged
    for secret in ("s3cret", "pa:ss", b64(b"me:pa:ss"), path.partition("=")[2], "crumb"):
        assert secret not in logged


@pytest.mark.isolated
def test_only_loopback_is_served_unless_asked(make_korvoc):
    ip("address", "add", "192.0.2.1/32", "dev", "lo")
    ip("address", "add", "2001:db8::1/128", "dev", "lo", "nodad")
    private = Remote(make_korvoc("private"))
    private.process.wait_for_port(private.port, "::1")
    assert not is_listening(private.port, "192.0.2.1")
    assert not is_listening(private.port, "2001:db8::1")
    assert "This is insecure." in private.process.output

    public = Remote(make_korvoc("public"), "--rpc-listen-all")
    assert is_listening(public.port, "192.0.2.1")
    public.process.wait_for_port(public.port, "2001:db8::1")
    second = make_korvoc("second").run("--enable-rpc", f"--rpc-listen-port={public.port}", expect=1)
    assert "Failed to setup RPC server." in second.output


def test_http_statuses_and_cross_origin_fields(korvoc):
    remote = Remote(korvoc, "--rpc-allow-origin-all")
    for body, status, code in [
        ('{"id":1,"method":"system.listMethods"', 500, PARSE_ERROR),
        ("[" * 100_000, 500, PARSE_ERROR),
        ("", 500, PARSE_ERROR),
        ("5", 400, INVALID_REQUEST),
        ('{"method":"system.listMethods"}', 400, INVALID_REQUEST),
        ('{"id":1,"method":2}', 400, INVALID_REQUEST),
        ('{"id":1,"method":"system.listMethods","params":null}', 500, INVALID_PARAMS),
    ]:
        response = remote.http("POST", "/jsonrpc", body)
        assert (response.status, json.loads(response.body)["error"]["code"]) == (status, code)
        assert response.headers["Connection"] == "close"

    nested = "<methodCall><params><param>" + "<value><array><data>" * 50_000
    for arguments, status in [
        (("POST", "/rpc", "<methodCall>"), 400),
        (("POST", "/rpc", nested), 400),
        (("POST", "/", "ignored"), 404),
        (("GET", "/rpc"), 404),
        (("GET", "/jsonrpc", None, UPGRADE), 101),
        (("POST", "/jsonrpc", None, UPGRADE), 400),
        (("GET", "/jsonrpc?x", None, UPGRADE), 404),
        (("GET", "/jsonrpc", None, {**UPGRADE, "Sec-WebSocket-Version": "8"}), 426),
    ]:
        assert remote.http(*arguments).status == status, arguments[:2]

    asked = {
        "Origin": "http://page",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "content-type",
    }
    fields = remote.http("OPTIONS", "/jsonrpc", headers=asked).headers
    assert fields["Access-Control-Allow-Origin"] == "*"
    assert fields["Access-Control-Allow-Headers"] == "content-type"


def test_slow_oversized_and_malformed_clients_leave_the_server_answering(korvoc):
    remote = Remote(korvoc, "--rpc-max-request-size=1000")
    add = json.dumps(request("addUri", *ADD))
    head = "POST /jsonrpc HTTP/1.1\r\nContent-Length: {}\r\n\r\n"

    with connect(remote) as slow:
        wire = (head.format(1000) + add.ljust(1000)).encode()
        slow.sendall(wire[:20])
        for hostile in (
            head.format(1001).encode() + add.ljust(1001).encode(),
            head.format(-1).encode(),
            head.format("9" * 30).encode(),
            b"GET /" + b"a" * MIB,
            b"GET / HTTP/1.1\r\n" + b"a: b\r\n" * MIB,
            b"\x16\x03\x01\x00\n\xff\r\n\r\n",
        ):
            with connect(remote) as client, contextlib.suppress(ConnectionError):
                client.sendall(hostile)
                assert client.recv(1) == b"", hostile[:40]
        for byte in wire[20:]:
            slow.sendall(bytes([byte]))
        assert read_http_head(slow).startswith("HTTP/1.1 200 OK")

    with connect(remote) as client:
        client.sendall(b"GET /a HTTP/1.1\r\n\r\n" * 3)
        assert all(read_http_head(client).startswith("HTTP/1.1 404") for _ in range(3))

    with remote.websocket() as client:
        # Without the part that is too long, each of these would be a whole call.
        for message in (add.ljust(1001), (add[:-1], "x" * 1000, "}"), "[" * 1000):
            client.send(message)
            assert client.receive()["error"]["code"] == PARSE_ERROR
        client.send(add.ljust(1000))
        assert "result" in client.receive()
    assert remote.call("getGlobalStat")["numWaiting"] == "2"


def test_a_client_that_does_not_read_is_not_served_further(korvoc):
    remote = Remote(korvoc)
    remote.call("addUri", ADD[0], {**ADD[1], "referer": "r" * MIB})
    [waiting] = remote.call("tellWaiting", 0, 1, ["gid"])
    with remote.websocket() as client:
        for number in range(100):
            client.send(request("getOption", waiting["gid"], id=number))
        client.send(request("addUri", *ADD, id="last"))
        for _ in range(200):
            assert remote.call("getGlobalStat")["numWaiting"] == "1"
        assert [client.receive()["id"] for _ in range(101)] == [*range(100), "last"]

        client.send([request("getOption", waiting["gid"])] * 20)
        assert len(client.receive()) == 20, "one reply may be larger than the backlog"


def test_bytes_that_are_no_text_break_no_listing(korvoc, tmp_path):
    remote = Remote(korvoc, *peer_options())
    torrent = Torrent(tmp_path, "odd", 100, extra={"comment": "a\b\uffffé"})
    add = request("addTorrent", b64(torrent.path.read_bytes()), [], {**ADD[1], "dir": "DIR"})
    remote.http("POST", "/jsonrpc", json.dumps(add).encode().replace(b'"DIR"', b'"\xffz\xe2\x82"'))
    with remote.xmlrpc() as server, remote.websocket() as client:
        [by_xml], [by_websocket] = server.korvo.tellWaiting(0, 1), client.call("tellWaiting", 0, 1)
    assert by_xml["bittorrent"]["comment"] == "a\ufffd\ufffdé"
    assert by_websocket["bittorrent"]["comment"] == "a\b\uffffé"
    assert by_xml["dir"] == by_websocket["dir"] == "\ufffdz\ufffd\ufffd"
