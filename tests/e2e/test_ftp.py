"""FTP against real servers and proxies, and against scripted ones that misbehave."""

import os
import socket
import threading

import pytest

from support.data import KIB, MIB, random_bytes
from support.ftp import PASSWORD, FtpScript, Pyftpdlib, Vsftpd
from support.isolation import mount
from support.servers import read_http_head
from support.torrents import peer_options

SPLIT = ("-x4", "-s4", "-k1M")
PATIENT = ("--max-tries=1", "--timeout=30")
CONTENT = random_bytes(50 * KIB)
NO_SIZE = "500 Unknown"


@pytest.fixture(params=[Pyftpdlib, Vsftpd])
def start_ftp(request, spawn, tmp_path):
    return lambda host="127.0.0.1": request.param(spawn, tmp_path / "ftp", host)


@pytest.fixture
def ftp(start_ftp):
    return start_ftp()


@pytest.fixture
def script(serve):
    """script(**overrides) gives a listening FtpScript of CONTENT, whose `url` names "file"."""

    def start(host="127.0.0.1", **overrides):
        handler = FtpScript(CONTENT, **overrides)
        handler.url = serve(handler, host).url("file", "ftp")
        return handler

    return start


def arguments(commands, verb):
    return [command[len(verb) + 1 :] for command in commands if command.split()[0] == verb]


@pytest.mark.parametrize(
    "host, passive, verb",
    [("127.0.0.1", "true", "PASV"), ("127.0.0.1", "false", "PORT"), ("::1", "true", "EPSV"), ("::1", "false", "EPRT")],
)
def test_a_split_download_in_each_mode(korvoc, start_ftp, host, passive, verb):
    ftp = start_ftp(host)
    content = ftp.put("file", 8 * MIB + 3)
    korvoc.run(*SPLIT, f"--ftp-pasv={passive}", ftp.url("file"))
    assert korvoc.read("file") == content
    assert len(arguments(ftp.commands(), verb)) > 1


def test_a_partial_file_is_resumed(korvoc, ftp):
    content = ftp.put("file", 3 * MIB)
    (korvoc.dir / "file").write_bytes(content[:MIB])
    korvoc.run("--continue", ftp.url("file"))
    assert korvoc.read("file") == content
    assert arguments(ftp.commands(), "REST") == [str(MIB)]


@pytest.mark.parametrize("source", ["uri", "options", "netrc"])
def test_logins(korvoc, ftp, home, source):
    content = ftp.put("file", KIB)
    for password, code in (("wrong", 21), (PASSWORD, 0)):
        args = [ftp.url("file")]
        if source == "uri":
            args = [ftp.url("file", f"{ftp.user}:{password}@")]
        elif source == "options":
            args += [f"--ftp-user={ftp.user}", f"--ftp-passwd={password}"]
        else:
            (home / ".netrc").write_text(f"default login {ftp.user} password {password}\n")
            (home / ".netrc").chmod(0o600)
        process = korvoc.run("--console-log-level=debug", *args, expect=code)
        assert password not in process.output.replace(str(home.parent), "")
    assert korvoc.read("file") == content


def test_files_in_odd_directories_come_over_one_login_with_their_times(korvoc, ftp):
    files = {"a dir/sub dir/one file": 40 * KIB, "empty": 0, "other/last": 1}
    contents = {os.path.basename(name): ftp.put(name, size) for name, size in files.items()}
    for name in files:
        os.utime(ftp.root / name, (1_500_000_000, 1_500_000_000))
    korvoc.run("-Z", "-j1", "--remote-time", *(ftp.url(name.replace(" ", "%20")) for name in files))
    assert {name: korvoc.read(name) for name in contents} == contents
    assert {(korvoc.dir / name).stat().st_mtime for name in contents} == {1_500_000_000}
    assert len(arguments(ftp.commands(), "USER")) == 1


@pytest.mark.parametrize("name", ["missing", "missing/file"])
@pytest.mark.parametrize("dry_run", ["true", "false"])
def test_a_missing_file_is_reported_and_spares_the_local_one(korvoc, ftp, name, dry_run):
    (korvoc.dir / "kept").write_bytes(b"old")
    korvoc.run(f"--dry-run={dry_run}", "--allow-overwrite", "-okept", ftp.url(name), expect=3)
    assert korvoc.read("kept") == b"old"


def test_a_dry_run_transfers_nothing(korvoc, ftp):
    ftp.put("file", KIB)
    korvoc.run("--dry-run", ftp.url("file"))
    assert not os.listdir(korvoc.dir) and not arguments(ftp.commands(), "RETR")


def test_an_ftp_and_an_http_mirror_share_a_file(korvoc, ftp, start_nginx):
    nginx = start_nginx("limit_rate 3m;")
    content = nginx.put("file", ftp.put("file", 6 * MIB))
    mirrors = (nginx.url("file", "localhost"), ftp.url("file"))
    korvoc.run("-s2", "-k1M", "--uri-selector=inorder", *mirrors)
    assert korvoc.read("file") == content
    assert arguments(ftp.commands(), "RETR")


def test_each_file_of_a_torrent_is_fetched_from_its_own_offset(korvoc, ftp, make_torrent):
    files = {"a": 40 * KIB + 1, "b": 50 * KIB}
    torrent = make_torrent("t", files, web_seeds=[ftp.url("")])
    torrent.write_content(ftp.root)
    korvoc.run("--seed-time=0", *peer_options(), torrent.path, timeout=30)
    torrent.assert_content(korvoc.dir)


def test_both_connections_go_through_a_tunnel(korvoc, ftp, tinyproxy):
    contents = {name: ftp.put(name, 200 * KIB) for name in "ab"}
    options = (f"--ftp-proxy={tinyproxy.url()}", "--proxy-method=tunnel", "-Z", "-j1")
    korvoc.run(*options, *map(ftp.url, contents))
    assert {name: korvoc.read(name) for name in contents} == contents
    control, *data = tinyproxy.requests()
    assert control == ("CONNECT", f"127.0.0.1:{ftp.port}") and len(data) == 2


def test_a_proxy_fetches_the_uri(korvoc, serve):
    heads = []

    def proxy(connection):
        heads.append(read_http_head(connection))
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(CONTENT), CONTENT))

    korvoc.run(f"--ftp-proxy={serve(proxy).url()}", "--ftp-user=me", "ftp://origin.test/dir/file")
    assert korvoc.read("file") == CONTENT
    assert heads[0].startswith("GET ftp://me@origin.test/dir/file HTTP/1.1\r\n")


def test_a_greeting_that_comes_with_the_proxys_reply_is_not_lost(korvoc, serve):
    def proxy(connection):
        read_http_head(connection)
        FtpScript(CONTENT)(connection, greeting_prefix=b"HTTP/1.1 200 OK\r\n\r\n")

    options = (f"--ftp-proxy={serve(proxy).url()}", "--proxy-method=tunnel", "--ftp-pasv=false")
    korvoc.run(*PATIENT, *options, "ftp://origin.test/file", timeout=20)
    assert korvoc.read("file") == CONTENT


def test_a_refused_rest_matters_only_when_resuming(korvoc, script):
    server = script(REST="502 No")
    korvoc.run(server.url)
    server.content = CONTENT * 50
    (korvoc.dir / "file").write_bytes(server.content[:MIB])
    korvoc.run("--continue", server.url, expect=8)


@pytest.mark.parametrize("path", ["file%0D%0ADELE%20x", "dir%0ADELE%20x/file"])
def test_a_line_break_in_a_path_injects_no_command(korvoc, script, path):
    server = script()
    korvoc.run(server.url.replace("file", path), expect=21)
    assert not any("DELE" in command for command in server.commands)


def test_pasv_follows_a_refused_epsv(korvoc, script):
    server = script("::1")
    korvoc.run(server.url)
    assert korvoc.read("file") == CONTENT
    assert [c for c in server.commands if "SV" in c] == ["EPSV", "PASV"]


@pytest.mark.parametrize("reuse", ["true", "false"])
@pytest.mark.parametrize(
    "closing, code", [("226 Done", 0), ("250 Done", 0), ("426 Aborted", 21), (None, 1), ("", 2)]
)
def test_without_a_size_the_final_reply_decides(korvoc, script, reuse, closing, code):
    server = script(SIZE=NO_SIZE, RETR=lambda session: session.transfer(closing=closing))
    options = ("--max-tries=1", f"--timeout={1 if code == 2 else 30}")
    korvoc.run(*options, f"--ftp-reuse-connection={reuse}", server.url, expect=code, timeout=20)
    assert code or korvoc.read("file") == CONTENT


def test_the_retry_of_a_transfer_without_a_size_leaves_nothing_of_the_first(korvoc, script):
    attempts = iter([(bytes(2 * len(CONTENT)), "150 Go", None), ()])
    korvoc.run(script(SIZE=NO_SIZE, RETR=lambda session: session.transfer(*next(attempts))).url)
    assert korvoc.read("file") == CONTENT


@pytest.mark.parametrize("size", [{}, {"SIZE": NO_SIZE}])
def test_a_final_reply_that_came_early_is_not_waited_for(korvoc, script, size):
    server = script(RETR=lambda session: session.transfer(None, "150 Go\r\n226 Done", ""), **size)
    korvoc.run(*PATIENT, server.url, timeout=20)
    assert korvoc.read("file") == CONTENT


@pytest.mark.parametrize("verb, reply, code", [("PASS", "530 No", 21), ("RETR", "550 No", 3)])
def test_a_refusal_counts_though_the_server_hangs_up(korvoc, script, verb, reply, code):
    korvoc.run(*PATIENT, script(**{verb: lambda session: session.send(reply)}).url, expect=code)


@pytest.mark.parametrize("mirror", ["ftp", "http"])
def test_the_next_mirror_creates_the_file_that_the_first_lacks(korvoc, script, nginx, mirror):
    nginx.put("file", CONTENT)
    second = nginx.url("file") if mirror == "http" else script(SIZE=NO_SIZE).url
    first = script(SIZE=NO_SIZE, RETR="550 No")
    korvoc.run("--uri-selector=inorder", first.url, second)
    assert "RETR file" in first.commands
    assert os.listdir(korvoc.dir) == ["file"] and korvoc.read("file") == CONTENT


def test_a_login_is_reused_only_with_the_same_password_and_type(korvoc, script):
    server = script()
    logins = [("a", "binary"), ("a", "binary"), ("b", "binary"), ("a", "ascii")]
    (korvoc.dir / "list").write_text(
        "".join(f"{server.url}\n ftp-passwd={p}\n ftp-type={kind}\n" for p, kind in logins)
    )
    korvoc.run("-j1", "--ftp-user=me", "-ilist")
    assert arguments(server.commands, "PASS") == ["a", "b", "a"]
    assert arguments(server.commands, "TYPE") == ["I", "I", "A"]


@pytest.mark.parametrize("server_connects, code", [(True, 0), (False, 2)])
def test_a_stranger_on_the_data_port_is_turned_away(korvoc, script, server_connects, code):
    def intrude(session):
        address = ("127.0.0.1", session.active_port)
        with socket.create_connection(address, source_address=("127.0.0.2", 0)) as stranger:
            stranger.recv(1)

    def retr(session):
        session.send("150 Go")
        intrude(session)
        while not server_connects:
            intrude(session)
        with session.open_data() as data:
            data.sendall(CONTENT)
        return "226 Done"

    options = ("--max-tries=1", f"--timeout={30 if server_connects else 1}", "--ftp-pasv=false")
    korvoc.run(*options, script(RETR=retr).url, expect=code, timeout=20)
    assert code or korvoc.read("file") == CONTENT


@pytest.mark.parametrize("reply, code", [("200 Noted", 0), ("500 No", 21)])
def test_port_follows_a_refused_eprt(korvoc, script, reply, code):
    server = script("::1", PORT=reply)
    korvoc.run(*PATIENT, "--ftp-pasv=false", server.url, expect=code)
    assert [c.split()[0] for c in server.commands if c.startswith(("EPRT", "PORT"))] == ["EPRT", "PORT"]
    assert code or korvoc.read("file") == CONTENT


@pytest.mark.isolated
def test_a_data_tunnel_moves_on_to_the_proxys_next_address(korvoc, tmp_path, serve):
    hosts = tmp_path / "hosts"
    hosts.write_text("127.0.0.2 proxy.test\n127.0.0.3 proxy.test\n")
    mount("--bind", hosts, "/etc/hosts")
    established = b"HTTP/1.1 200 OK\r\n\r\n"

    def data_tunnel(connection):
        read_http_head(connection)
        connection.sendall(established)
        asked.wait(30)
        connection.sendall(CONTENT)

    def retr(session):
        session.send("150 Go")
        asked.set()
        return "226 Done"

    asked = threading.Event()
    with socket.create_server(("0.0.0.0", 0)) as listener:
        port = listener.getsockname()[1]
        options = f"--ftp-proxy=proxy.test:{port}", "--proxy-method=tunnel", "--async-dns=false"
        process = korvoc.start(*PATIENT, *options, "ftp://origin.test/file")
        listener.settimeout(30)
        control = listener.accept()[0]
    with control:
        (other,) = {"127.0.0.2", "127.0.0.3"} - {control.getsockname()[0]}
        serve(data_tunnel, other, port=port)
        read_http_head(control)
        control.settimeout(30)
        FtpScript(CONTENT, RETR=retr)(control, greeting_prefix=established)
    process.wait()
    assert korvoc.read("file") == CONTENT
