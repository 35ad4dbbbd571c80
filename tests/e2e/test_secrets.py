"""What korvoc is trusted with reaches neither its log, nor its console, nor its hooks."""

import urllib.parse

from support.data import KIB
from support.ftp import FtpScript
from support.metalinks import document, file_element, link
from support.process import free_port, wait_until
from support.remote import Remote, b64, request
from support.servers import read_http_head
from support.torrents import peer_options

# Every secret holds this word.
WORD = "hush"


def test_no_secret_is_logged_or_shown(korvoc, serve, make_torrent, home):
    heads = []

    def web(connection):
        """An origin server, a proxy that refuses tunnels, and a tracker that is of no use."""
        heads.append(head := read_http_head(connection))
        target = head.split()[1]
        status, fields = "200 OK", ["Set-Cookie: set=hush-set", "Connection: close"]
        if head.startswith("CONNECT"):
            status = "407 Denied"
        elif target.endswith("/missing"):
            status = "404 Missing"
        elif target.endswith("/moved"):
            status = "302 Moved"
            fields.append(f"Location: http://me:hush-redirect@{host}/file")
        lines = [f"HTTP/1.1 {status}", *fields, "Content-Length: 4", "", "body"]
        connection.sendall("\r\n".join(lines).encode())

    host = f"127.0.0.1:{serve(web).port}"
    script = FtpScript(b"body")
    ftp = f"127.0.0.1:{serve(script).port}"
    (home / ".netrc").write_text("machine localhost login me password hush-netrc account hush-account\n")
    (home / ".netrc").chmod(0o600)
    (home / "cookies").write_text("127.0.0.1\tFALSE\t/\tFALSE\t0\tloaded\thush-loaded\n")
    (home / "input").write_text(
        f"http://me:hush-input@{host}/input\n"
        f"http://{host}/bad-option\n http-pasword=hush-typo\n"
        f"gopher://me:hush-scheme@{host}/\n"
    )

    def proxied(scheme, prefix):
        options = {f"{prefix}-proxy": host, f"{prefix}-proxy-user": "me"}
        return f"{scheme}://origin.test/file", {**options, f"{prefix}-proxy-passwd": f"hush-{prefix}-proxy"}

    downloads = [
        *((f"http://me:hush-{name}@{host}/{name}", {}) for name in ("file", "missing", "moved")),
        (f"http://me:hush-refused@127.0.0.1:{free_port()}/file", {"uri-selector": "adaptive"}),
        (f"http://{host}/file", {"http-user": "me", "http-passwd": "hush-http"}),
        (f"http://{host}/file", {"header": ["authorization: Bearer hush-1", "cookie: a=hush-2"]}),
        (f"http://me:hush-referring@{host}/file", {"referer": "*"}),
        (f"http://{host}/file", {"referer": f"http://me:hush-referer@{host}/"}),
        (f"http://{host}/file".replace("127.0.0.1", "localhost"), {}),
        (f"ftp://{ftp}/file".replace("127.0.0.1", "localhost"), {}),
        (f"ftp://me:hush-ftp-uri@{ftp}/file", {}),
        (f"ftp://{ftp}/file", {"ftp-user": "me", "ftp-passwd": "hush-ftp"}),
        *(proxied(scheme, scheme) for scheme in ("http", "https", "ftp")),
        proxied("http", "all"),
        ("ftp://me:hush-via@origin.test/file", {"all-proxy": f"http://me:hush-proxy-uri@{host}"}),
        (f"magnet:?xt=urn:btih:{'1' * 40}&tr=http://me:hush-magnet@{host}/announce", {}),
    ]
    torrent = make_torrent(
        "t",
        KIB,
        trackers=[f"http://me:hush-tracker@{host}/announce"],
        web_seeds=[f"http://me:hush-seed@{host}/missing"],
    )
    metalink = document(4, file_element(4, "m", None, link(4, f"http://me:hush-mirror@{host}/m")))

    options = ["--log=log", "--log-level=debug", "--console-log-level=debug", "--download-result=full"]
    options += [f"--load-cookies={home}/cookies", f"--input-file={home}/input", "--summary-interval=1"]
    options += ["-j50", "--max-tries=2", *peer_options()]
    remote = Remote(korvoc, *options, secret="hush-token")
    for url, options in downloads:
        remote.call("addUri", [url], options)
    remote.call("addTorrent", b64(torrent.path.read_bytes()))
    remote.call("addMetalink", b64(metalink.encode()))
    for method, *params in [
        ("getVersion",),
        ("addUri", "token:hush-token", [f"http://{host}/"], {"all-proxy": "http://me:hush-bad@["}),
        ("addUri", "token:hush-token", [f"gopher://me:hush-scheme@{host}/"]),
        ("changeGlobalOption", "token:hush-token", {"http-passwd": "hush-changed"}),
        ("getVersion", "token:hush-wrong"),
    ]:
        remote.post(request(method, *params))
    in_query = urllib.parse.quote(b64(b'["token:hush-token"]'))
    remote.http("GET", f"/jsonrpc?method=korvo.getVersion&id=1&params={in_query}")

    def only_torrents_are_left():
        return all("infoHash" in status for status in remote.call("tellActive"))

    def was_sent(kind):
        return any(b64(f"me:hush-{kind}".encode()) in head for head in heads)

    kinds = ("netrc", "https-proxy", "seed", "tracker", "magnet", "mirror", "redirect")
    remote.process.wait_for(lambda: all(map(was_sent, kinds)), "the passwords to be used")
    remote.process.wait_for(only_torrents_are_left, "the end of the downloads")
    shown = remote.process.stop().output + korvoc.read("log").decode()

    sent = "".join(heads)
    assert "loaded=hush-loaded" in sent and "PASS hush-netrc" in script.commands
    encoded = {line.split()[-1] for line in sent.splitlines() if "Authorization: Basic" in line}
    secrets = [WORD, in_query, *encoded]
    assert not {line for line in shown.splitlines() if any(secret in line for secret in secrets)}


def test_a_hook_inherits_no_descriptor(korvoc, nginx, seeded, tmp_path):
    record, hook = tmp_path / "record", tmp_path / "hook"
    hook.write_text(f"#!/bin/sh\nls -l /proc/self/fd/ > {record}.new && mv {record}.new {record}\n")
    hook.chmod(0o755)
    nginx.put("large", 5000 * KIB)
    torrent = seeded({"a": 100 * KIB, "b": 100 * KIB})
    options = [*peer_options(), "--enable-dht", f"--dht-listen-port={free_port()}", "--log=log"]
    remote = Remote(korvoc, *options, f"--on-download-error={hook}")

    with remote.websocket():
        remote.wait_for_data(remote.call("addUri", [nginx.url("slow/large")]))
        remote.wait_for_data(remote.call("addTorrent", b64(torrent.path.read_bytes())))
        remote.call("addUri", [nginx.url("missing")])
        wait_until(record.exists, "the hook")

    # The listing has one of its own, for the folder that it reads.
    held = [line.split()[-3:] for line in record.read_text().splitlines() if " -> " in line]
    assert [number for number, _, target in held if not target.endswith("/fd")] == ["0", "1", "2"]
