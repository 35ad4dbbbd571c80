"""What `cmake --install` gives, used as a host's own build would use it."""

import re

import pytest
from support.korvoc import BUILD_DIR, SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"


@pytest.fixture
def prefix(spawn, tmp_path):
    spawn("cmake", "--install", BUILD_DIR, "--prefix", tmp_path / "prefix").wait()
    return tmp_path / "prefix"


@pytest.fixture
def host_flags():
    """A library with the sanitizers needs a host with them."""
    sanitized = "KORVO_SANITIZE:BOOL=ON" in (BUILD_DIR / "CMakeCache.txt").read_text()
    return ["-fsanitize=address,undefined"] if sanitized else []


@pytest.fixture
def assert_downloads(nginx, spawn, tmp_path):
    def check(program, **popen_args):
        content = nginx.put("file", 100_000)
        spawn(program, nginx.url("file"), cwd=tmp_path, **popen_args).wait()
        assert (tmp_path / "file").read_bytes() == content

    return check


def test_c_host_builds_through_pkg_config(prefix, host_flags, assert_downloads, spawn, tmp_path):
    (description,) = prefix.rglob("korvo.pc")
    env = {"PKG_CONFIG_PATH": str(description.parent), "LD_LIBRARY_PATH": str(description.parents[1])}
    flags = spawn("pkg-config", "--cflags", "--libs", "korvo", env=env).wait().output.split()
    spawn("cc", EXAMPLES / "download.c", *flags, *host_flags, "-o", tmp_path / "host").wait()
    assert_downloads(tmp_path / "host", env=env)


def test_cpp_host_builds_through_cmake(prefix, host_flags, assert_downloads, spawn, tmp_path):
    build = tmp_path / "build"
    settings = f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_FLAGS={' '.join(host_flags)}"
    spawn("cmake", "-G", "Ninja", "-S", EXAMPLES, "-B", build, *settings).wait()
    spawn("cmake", "--build", build, "--target", "download_cpp").wait()
    assert_downloads(build / "download_cpp")


def test_installed_command_runs_and_its_man_page_has_every_option(prefix, spawn):
    help_text = spawn(prefix / "bin/korvoc", "--help=#all").wait().output
    page = (prefix / "share/man/man1/korvoc.1").read_text().replace("\\-", "-")
    in_help = re.findall(r"^ (?:-\w, )?(--[\w-]+)", help_text, re.M)
    in_page = re.findall(r"^\\fB\\&(?:-\w, )?(--[\w-]+)", page, re.M)
    assert in_help and sorted(in_page) == sorted(in_help)
    assert "Default: \\&$HOME/.config/korvo/korvo.conf" in page
