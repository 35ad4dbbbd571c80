"""What korvoc makes of its arguments, its configuration file and its environment."""

import re
import subprocess
from pathlib import Path

import pytest

from support.korvoc import BUILD_DIR
from support.process import free_port, wait_until

URL = "http://127.0.0.1:1/file"


def listed_options(output):
    return re.findall(r"^ (?:-., )?--([\w-]+)", output, re.MULTILINE)


@pytest.fixture
def default_configuration(home):
    path = home / ".config/korvo/korvo.conf"
    path.parent.mkdir(parents=True)
    return path


def test_help_for_all_lists_every_visible_option(korvoc):
    output = korvoc.run("--help=#all").output

    assert output.count("Tags: ") == 198
    assert len(set(listed_options(output))) == 198
    assert "--dns-timeout" not in output


@pytest.mark.parametrize(
    "argument, options, text",
    [
        ("-h#cookie", ["load-cookies", "save-cookies"], "Printing options tagged with '#cookie'."),
        ("-h#nonsense", [], "Options:\nRefer to man page"),
        ("--help=--seed-ratio=2", ["seed-ratio"], "Possible Values: 0.0-*\n"),
        ("--help=nonsense", ["help"], "No option matching with 'nonsense'."),
    ],
)
def test_help_selects_by_tag_or_name(korvoc, argument, options, text):
    output = korvoc.run(argument).output

    assert listed_options(output) == options
    assert text in output


def test_help_and_version_need_no_valid_configuration(korvoc, default_configuration):
    default_configuration.write_text("split=0\n")

    assert "URI, MAGNET, TORRENT_FILE, METALINK_FILE:" in korvoc.run("-h").output
    version = korvoc.run("-v").output
    assert version.startswith("korvo version 1.37.0\n")
    assert "Hash Algorithms: sha-1, sha-224, sha-256, sha-384, sha-512, md5, adler32\n" in version


@pytest.mark.parametrize(
    "arguments, code, texts",
    [
        ([], 1, ["Specify at least one URL.", "See 'korvoc -h'."]),
        (["-x17", URL], 28, ["must be between 1 and 16.", "Usage:\n -x, --max-connection-per-"]),
        ([URL, "--dir"], 28, ["Failed to parse command-line options."]),
        (["--conf-path=absent", URL], 1, ["Configuration file absent is not found."]),
    ],
)
def test_a_mistake_is_explained(korvoc, arguments, code, texts):
    output = korvoc.run(*arguments, expect=code).output

    for text in texts:
        assert text in output


@pytest.mark.parametrize(
    "typed, suggested",
    [
        ("--dri", ["dir"]),
        ("--usr-agend", ["user-agent"]),
        ("--max-con", ["max-concurrent-downloads", "max-connection-per-server"]),
        ("--zzzzzzzzzzzz", []),
    ],
)
def test_a_mistyped_option_gets_suggestions(korvoc, typed, suggested):
    output = korvoc.run(typed, expect=28).output

    assert re.findall(r"^\t--(.*)", output, re.MULTILINE) == suggested
    assert ("Did you mean:" in output) == bool(suggested)


def test_a_bad_value_in_the_configuration_names_the_file(korvoc, default_configuration):
    default_configuration.write_text("split=0\n")
    output = korvoc.run(URL, expect=28).output

    assert f"Parse error in {default_configuration}\n" in output
    assert "Usage:\n -s, --split=N" in output


def test_warnings_name_the_option_and_never_its_value(korvoc, default_configuration):
    default_configuration.write_text("http-pasword=hunter2\nrpc-passwd=hunter2\n")
    output = korvoc.run(expect=1, env={"all_proxy": "u:hunter2@"}).output

    assert "Unknown option: http-pasword\n" in output
    assert "--rpc-passwd option will be deprecated" in output
    assert "parsing environment variable 'all_proxy'" in output
    assert "hunter2" not in output


def test_an_unreadable_default_configuration_is_a_warning(korvoc, default_configuration):
    # A regular file that not even root can read from its start.
    default_configuration.symlink_to("/proc/self/mem")
    output = korvoc.run(expect=1).output

    assert f"{default_configuration} cannot be read" in output
    assert "Specify at least one URL." in output


def test_secrets_vanish_from_the_process_list(korvoc):
    port = free_port()
    process = korvoc.start(
        "--enable-rpc", f"--rpc-listen-port={port}", "--rpc-secret=hunter2", "--all-proxy=u:hunter2@h"
    )
    process.wait_for_port(port)

    arguments = Path(f"/proc/{process.pid}/cmdline").read_text()
    assert "--rpc-secret=*******\0" in arguments
    assert "hunter2" not in arguments


def test_stderr_leaves_the_standard_output_empty(korvoc):
    result = subprocess.run(
        [BUILD_DIR / "korvoc", "--stderr", URL], cwd=korvoc.dir, capture_output=True, timeout=60
    )

    assert result.stdout == b""
    assert b"Download Results:" in result.stderr


def test_a_daemon_goes_on_after_the_command_has_returned(korvoc, tmp_path):
    log = tmp_path / "log"

    assert korvoc.run("--daemon", f"--log={log}", URL).output == ""
    wait_until(lambda: log.exists() and "Download aborted" in log.read_text(), "the daemon's log")
