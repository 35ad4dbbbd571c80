"""Metalink documents of both versions, and mirrors from Link fields, against nginx."""

import base64
import hashlib
import socket

import pytest
from support.data import KIB, MIB, random_bytes
from support.korvoc import BUILD_DIR
from support.metalinks import document, file_element, link
from support.process import free_port, wait_until

both_versions = pytest.mark.parametrize("version", [3, 4])


def damaged(content, *offsets):
    content = bytearray(content)
    for offset in offsets:
        content[offset] ^= 0xFF
    return bytes(content)


def requested(nginx, count=1):
    return wait_until(lambda: len(found := nginx.requests()) >= count and found, "the access log")


@pytest.fixture
def write_document(tmp_path):
    def write(version, *files):
        path = tmp_path / ("list.meta4" if version == 4 else "list.metalink")
        path.write_text(document(version, *files))
        return path

    return write


@both_versions
@pytest.mark.parametrize("source", ["file", "stdin", "url", "url-in-memory", "library"])
def test_files_arrive_despite_a_dead_and_a_corrupt_mirror(
    version, source, korvoc, start_nginx, write_document, spawn
):
    good, corrupt, dead_port = start_nginx(), start_nginx(), free_port()
    files = {name: good.put(name, size) for name, size in {"a": 3 * MIB, "sub/b": 70_000}.items()}
    elements = []
    for name, content in files.items():
        corrupt.put(name, damaged(content, *range(0, len(content), 64 * KIB)))
        # A followed document may name its mirrors relative to itself.
        last = name if source.startswith("url") else good.url(name)
        urls = f"http://127.0.0.1:{dead_port}/{name}", corrupt.url(name, "localhost"), last
        links = [link(version, url, rank) for rank, url in enumerate(urls, 1)]
        elements.append(file_element(version, name, content, *links, piece_length=64 * KIB))
    path = write_document(version, *elements)
    good.put(path.name, path.read_bytes())

    if source == "library":
        spawn(BUILD_DIR / "tests/hosts/document_host", "metalink", path, cwd=korvoc.dir).wait()
    elif source == "stdin":
        with path.open() as stdin:
            korvoc.run("--metalink-file=-", stdin=stdin)
    elif source == "file":
        korvoc.run(path)
    else:
        korvoc.run(good.url(path.name), f"--follow-metalink={'true' if source == 'url' else 'mem'}")

    kept = {path.name: path.read_bytes()} if source == "url" else {}
    found = {str(p.relative_to(korvoc.dir)): p for p in korvoc.dir.rglob("*") if p.is_file()}
    assert found.keys() == {**files, **kept}.keys()
    assert all(found[name].read_bytes() == content for name, content in files.items())
    assert requested(corrupt), "the corrupt mirror was tried"


def test_a_document_is_recognised_by_its_content_type_unless_following_is_off(make_korvoc, start_nginx):
    nginx = start_nginx("location = /get { default_type application/metalink4+xml; }")
    content = nginx.put("f", KIB)
    nginx.put("get", document(4, file_element(4, "f", content, link(4, "f"))).encode())
    for follow, expected in ("true", {"get", "f"}), ("false", {"get"}):
        korvoc = make_korvoc(follow)
        korvoc.run(nginx.url("get"), f"--follow-metalink={follow}")
        assert {path.name for path in korvoc.dir.iterdir()} == expected


@both_versions
def test_location_and_protocol_choose_the_mirror(
    version, make_korvoc, start_nginx, authority, write_document
):
    plain, secure = start_nginx(), start_nginx(tls=authority.issue("server"))
    for server, name in (plain, "first"), (plain, "local"), (secure, "secure"):
        server.put(name, name.encode())
    path = write_document(
        version,
        file_element(
            version,
            "f",
            None,
            link(version, plain.url("first"), 1),
            link(version, plain.url("local"), 2, location="fi"),
            link(version, secure.url("secure"), 3),
        ),
    )
    choices = {
        "first": "--metalink-location=de",
        "local": "--metalink-location=DE, FI",
        "secure": "--metalink-preferred-protocol=https",
    }
    for mirror, option in choices.items():
        korvoc = make_korvoc(mirror)
        korvoc.run(path, option, "--split=1", f"--ca-certificate={authority.certificate}")
        assert korvoc.read("f") == mirror.encode()


@both_versions
def test_filters_and_selection_choose_the_files(version, make_korvoc, nginx, write_document):
    content, mirror = nginx.put("data", KIB), link(version, nginx.url("data"))
    traits = {
        "a": "<language>en</language><os>Linux</os><version>1</version>",
        "b": "<language>fi</language><os>Linux</os><version>2</version>",
        "c": "<language>fi</language><os>BSD</os><version>2</version>",
    }
    path = write_document(
        version, *(file_element(version, n, content, mirror, extra=t) for n, t in traits.items())
    )
    cases = [
        (["--metalink-language=fi"], "bc"),
        (["--metalink-os=Linux", "--metalink-version=2"], "b"),
        (["--select-file=1,3"], "ac"),
        (["--metalink-language=fi", "--select-file=2"], "c"),
        (["--metalink-os=Plan9"], ""),
    ]
    for options, expected in cases:
        korvoc = make_korvoc(f"only-{expected}")
        output = korvoc.run("-M", path, *options).output
        assert sorted(path.name for path in korvoc.dir.iterdir()) == list(expected)
        assert ("No file matched with your preference." in output) == (not expected)


@both_versions
def test_show_files_lists_without_downloading(version, korvoc, write_document):
    files = (file_element(version, name, bytes(size)) for name, size in [("a", 5), ("d/b", 2048)])
    output = korvoc.run("-S", write_document(version, *files)).output
    assert "  1|a\n   |5B (5)\n" in output and "  2|d/b\n   |2.0KiB (2,048)\n" in output
    assert not list(korvoc.dir.iterdir())


@both_versions
def test_the_signature_is_saved_beside_the_file(version, korvoc, nginx, write_document):
    content, mirror = nginx.put("f", KIB), link(version, nginx.url("f"))
    korvoc.run(write_document(version, file_element(version, "f", content, mirror, signature="S\n")))
    assert korvoc.read("f.sig") == b"S\n"


@both_versions
def test_checking_refetches_only_the_damaged_piece(version, korvoc, nginx, write_document):
    content, mirror = nginx.put("f", 4 * MIB), link(version, nginx.url("f"))
    path = write_document(version, file_element(version, "f", content, mirror, piece_length=MIB))
    # Were any other piece fetched, it would fail its check.
    nginx.put("f", bytes(2 * MIB) + content[2 * MIB : 3 * MIB] + bytes(MIB))
    (korvoc.dir / "f").write_bytes(damaged(content, 2 * MIB + 5))

    korvoc.run("-V", path)
    assert korvoc.read("f") == content
    assert [r["range"].split("-")[0] for r in requested(nginx)] == [f"bytes={2 * MIB}"]


@both_versions
@pytest.mark.parametrize("piece_count", [None, 0, 1], ids=["none", "empty", "too-few"])
def test_without_usable_piece_hashes_the_checksum_decides(
    version, piece_count, korvoc, nginx, write_document
):
    content = random_bytes(3 * KIB)
    nginx.put("f", damaged(content, -1))
    pieces = {} if piece_count is None else {"piece_length": KIB, "piece_count": piece_count}
    element = file_element(version, "f", content, link(version, nginx.url("f")), **pieces)
    korvoc.run(write_document(version, element), expect=32)


def test_link_fields_add_mirrors(korvoc, start_nginx):
    mirror = start_nginx()
    content = mirror.put("f", 4 * MIB)
    digest = base64.b64encode(hashlib.sha256(content).digest()).decode()
    origin = start_nginx(
        f'add_header Link "<{mirror.url("f", "localhost")}>; rel=duplicate; pri=1";'
        f'add_header Digest "SHA-256={digest}";'
    )
    origin.put("f", content)
    korvoc.run(origin.url("slow/f"), "--split=2", "--min-split-size=1M")
    assert korvoc.read("f") == content
    assert requested(mirror)[0]["status"] == "206"


@pytest.mark.parametrize("version, code", [(3, 0), (4, 20)])
def test_a_name_cannot_leave_the_folder(version, code, korvoc, nginx, write_document, tmp_path):
    content, mirror = nginx.put("f", KIB), link(version, nginx.url("f"))
    names = "../escaped", "d/../../escaped", tmp_path / "escaped"
    path = write_document(version, *(file_element(version, n, content, mirror) for n in names))
    korvoc.run("-M", path, expect=code)
    assert not (tmp_path / "escaped").exists() and not list(korvoc.dir.iterdir())


@pytest.mark.parametrize("attack", ["local-file", "remote-entity", "remote-dtd", "bomb"])
def test_entities_are_never_expanded(attack, korvoc, nginx, tmp_path):
    nginx.put("f", KIB)
    (tmp_path / "secret").write_text("TOP-SECRET")
    with socket.create_server(("127.0.0.1", 0)) as trap:
        trap_url = f"http://127.0.0.1:{trap.getsockname()[1]}/"
        laughs = "".join(f'<!ENTITY e{n + 1} "{f"&e{n};" * 10}">' for n in range(12))
        doctype = {
            "local-file": f'[<!ENTITY x SYSTEM "file://{tmp_path}/secret">]',
            "remote-entity": f'[<!ENTITY % p SYSTEM "{trap_url}"> %p;]',
            "remote-dtd": f'SYSTEM "{trap_url}"',
            "bomb": f'[<!ENTITY e0 "ha">{laughs}<!ENTITY x "&e12;">]',
        }[attack]
        element = file_element(4, "f", None, link(4, nginx.url("f?&x;")), signature="&x;")
        path = tmp_path / "hostile.meta4"
        path.write_text(f"<!DOCTYPE metalink {doctype}>{document(4, element, prologue='')}")

        process = korvoc.run("-M", path, expect=None, timeout=20)

        trap.setblocking(False)
        with pytest.raises(BlockingIOError):
            trap.accept()
    assert process.returncode in (0, 20)
    left = b"".join(path.read_bytes() for path in korvoc.dir.iterdir())
    assert len(left) <= KIB and "TOP-SECRET" not in f"{left}{process.output}{nginx.requests()}"
