"""libkorvo.so as hosts see it: its exports, the examples, and the hosts in tests/hosts."""

import hashlib
import re
import subprocess

import pytest
from support.data import KIB, MIB
from support.korvoc import BUILD_DIR, SOURCE_DIR
from support.process import wait_until

LIBRARY = BUILD_DIR / "libkorvo.so"
CPP_HOST_TESTS = [
    ".".join(names)
    for names in re.findall(
        r"^TEST(?:_F)?\((\w+), (\w+)\)", (SOURCE_DIR / "tests/hosts/cpp_host.cc").read_text(), re.M
    )
]

TORRENT = (
    b"d4:infod5:filesld6:lengthi1e4:pathl1:aeed6:lengthi1e4:pathl1:beee"
    b"4:name3:two12:piece lengthi16384e6:pieces20:" + hashlib.sha1(b"ab").digest() + b"ee"
)
METALINK = """<?xml version="1.0"?><metalink xmlns="urn:ietf:params:xml:ns:metalink">
<file name="a"><url>http://host/a</url></file><file name="b"><url>http://host/b</url></file>
</metalink>"""


@pytest.fixture
def work(tmp_path):
    (tmp_path / "work").mkdir()
    return tmp_path / "work"


def output_of(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def test_library_exports_exactly_what_the_headers_declare():
    headers = "".join(path.read_text() for path in (SOURCE_DIR / "include/korvo").iterdir())
    declared = set(re.findall(r"^KORVO(?:_DL)?_API [^(]*?(\w+)\(", headers, re.M))
    symbols = output_of("nm", "-DCj", "--defined-only", LIBRARY).splitlines()
    exported = {
        re.sub(r"^korvo::|[\[(].*", "", symbol)
        for symbol in symbols
        if not re.search(r"korvo::DownloadHandle(::.*)?$", symbol)
    }
    assert exported == declared
    assert "soname: [libkorvo.so.1]" in output_of("readelf", "-d", LIBRARY)


@pytest.mark.parametrize("example, failure", [("download_cpp", 3), ("download_c", 1)])
def test_example_downloads_a_file(example, failure, nginx, spawn, work):
    content = nginx.put("file", 3 * MIB)
    program = BUILD_DIR / "examples" / example
    output = spawn(program, nginx.url("file"), cwd=work).wait().output
    assert (work / "file").read_bytes() == content
    assert len(output.splitlines()) == 1 and str(work / "file") in output, "the library is silent"
    spawn(program, nginx.url("missing"), cwd=work).wait(failure)


@pytest.mark.parametrize("name", CPP_HOST_TESTS)
def test_cpp_host(name, start_nginx, authority, spawn, tmp_path, work):
    plain, secure = start_nginx(), start_nginx(tls=authority.issue("server"))
    big = plain.put("big", 900 * KIB)
    plain.put("small", KIB)
    secure.put("small", KIB)
    (tmp_path / "two.torrent").write_bytes(TORRENT)
    (tmp_path / "two.meta4").write_text(METALINK)
    env = {
        "KORVO_TEST_URL": plain.url(),
        "KORVO_TEST_TLS_URL": secure.url(),
        "KORVO_TEST_FILES": str(tmp_path),
    }
    host = spawn(BUILD_DIR / "tests/hosts/cpp_host", f"--gtest_filter={name}", env=env, cwd=work)
    assert "[  PASSED  ] 1 test" in host.wait().output

    if "Resume" in name:
        assert [path.name for path in work.iterdir()] == ["big"]
        assert (work / "big").read_bytes() == big
        wait_until(lambda: any(r["status"] == "206" for r in plain.requests()), "a resumption")


def test_c_host_drives_downloads_from_a_second_thread(nginx, spawn, work):
    content = nginx.put("fast", 2 * MIB)
    nginx.put("endless", 32 * MIB)
    urls = map(nginx.url, ("fast", "slow/endless", "missing"))
    spawn(BUILD_DIR / "tests/hosts/c_host", *urls, cwd=work).wait()
    for life in ("first", "second"):
        assert (work / life / 'a"b\\c').read_bytes() == content
