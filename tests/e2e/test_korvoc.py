"""korvoc as a process: its start, its ways of ending, and what it shows."""

import hashlib
import re
import shlex
import signal
import subprocess

import pytest
from support.data import MIB, random_bytes
from support.korvoc import BUILD_DIR
from support.process import wait_until
from support.servers import read_http_head

PROGRESS = r"\[#[0-9a-f]{6} [\d.]+[KM]iB/[\d.]+MiB\(\d+%\) CN:1 DL:[\d.]+KiB ETA:\w+\]"


@pytest.mark.parametrize(
    "args, code, text",
    [
        ([], 1, "Specify at least one URL."),
        (["-x17", "http://host/file"], 28, "between 1 and 16"),
        (["--dri"], 28, "--dir"),
        (["not a URI"], 1, "Unrecognized URI or unsupported protocol: not a URI"),
        (["-i", "/dev/null"], 0, "No files to download."),
        (["--interface=no/such", "http://host/file"], 1, "no/such"),
        (["--enable-rpc", "--rpc-secure"], 1, "Specify --rpc-certificate"),
        (["--show-files", "/dev/null"], 0, "neither Torrent nor Metalink"),
    ],
)
def test_ends_before_downloading(args, code, text, korvoc):
    assert text in korvoc.run(*args, expect=code).output


def test_help_describes_every_option(korvoc):
    assert korvoc.run("--help=#all").output.count("Tags: ") == 198


@pytest.mark.parametrize(
    "sig, notice",
    [(signal.SIGINT, "Press Ctrl-C again"), (signal.SIGTERM, "Emergency shutdown")],
    ids=["SIGINT", "SIGTERM"],
)
def test_a_signal_saves_the_progress_and_a_rerun_resumes(sig, notice, korvoc, nginx):
    content = nginx.put("file", 16 * MIB)
    process = korvoc.start("--auto-save-interval=0", nginx.url("slow/file"))
    process.wait_for(lambda: re.search(PROGRESS, process.output), "progress")
    output = process.stop(sig, expect=7).output
    assert notice in output and "|INPR|" in output and "korvo will resume" in output
    assert (korvoc.dir / "file.korvo").exists()

    korvoc.run(nginx.url("file"))
    assert korvoc.read("file") == content
    assert not (korvoc.dir / "file.korvo").exists()
    wait_until(lambda: any(r["status"] == "206" for r in nginx.requests()), "a resumption")


def test_stops_after_a_time_or_with_another_process(korvoc, nginx, spawn):
    nginx.put("file", 32 * MIB)
    url = nginx.url("slow/file")
    assert "1 second(s) has passed" in korvoc.run("--stop=1", url, expect=7).output

    watched = spawn("sleep", "600")
    process = korvoc.start(f"--stop-with-process={watched.pid}", url)
    process.wait_for_output("CN:1")
    watched.kill()
    process.wait(expect=7)


@pytest.mark.parametrize("length_known", [True, False])
@pytest.mark.parametrize("intact, code", [(True, 0), (False, 32)])
def test_the_checksum_decides_the_result(length_known, intact, code, korvoc, serve):
    content = random_bytes(MIB + 5)

    def handler(connection):
        read_http_head(connection)
        length = f"Content-Length: {len(content)}\r\n" if length_known else ""
        connection.sendall(f"HTTP/1.1 200 OK\r\n{length}\r\n".encode() + content)

    digest = hashlib.sha256(content if intact else b"other").hexdigest()
    output = korvoc.run(f"--checksum=sha-256={digest}", serve(handler).url("f"), expect=code).output
    assert ("Verification finished" if intact else "Checksum error detected") in output


def test_off_a_terminal_each_readout_is_a_plain_line(korvoc, nginx):
    names = [f"file{n}" for n in range(7)]
    for name in names:
        nginx.put(name, 8 * MIB)
    urls = (nginx.url(f"slow/{name}") for name in names)
    process = korvoc.start("-j7", "-Z", "--summary-interval=1", "--human-readable=false", *urls)
    several = r"^\[DL:\d+B\](\[#[0-9a-f]{6} \d+B/8388608B\(\d+%\)\]){5}\(\+2\)$"
    process.wait_for(lambda: re.search(several, process.output, re.M), "a readout")
    output = process.stop(expect=7).output
    assert re.search(r"^ \*\*\* Download Progress Summary as of .* \*\*\* \n={79}\n\[#", output, re.M)
    assert f"\nFILE: {korvoc.dir}/file6\n{'-' * 79}\n" in output
    assert "\x1b" not in output


class Terminal:
    """A tmux window in which korvoc runs, and which stays open after it."""

    def __init__(self, directory, columns, args):
        self._dir = directory
        command = shlex.join([str(BUILD_DIR / "korvoc"), *args])
        script = f"trap : INT; {command}; echo exit=$?; exec sleep 600"
        self.tmux("new-session", "-d", "-x", str(columns), "-y", "50", "sh", "-c", script)

    def tmux(self, *args):
        # A relative socket path, since an absolute one may be too long.
        command = ["tmux", "-f", "/dev/null", "-S", "../tmux", *args]
        return subprocess.run(
            command, cwd=self._dir, check=True, capture_output=True, text=True
        ).stdout

    def wait_for(self, pattern):
        """Returns the screen once it matches, without and with its colour codes."""

        def screens():
            colored = self.tmux("capture-pane", "-p", "-e")
            plain = re.sub(r"\x1b\[[\d;]*m", "", colored)
            return re.search(pattern, plain, re.M) and (plain.rstrip(), colored)

        return wait_until(screens, pattern)


@pytest.mark.parametrize("color", ["true", "false"])
@pytest.mark.parametrize("columns", [30, 120])
def test_a_terminal_shows_one_progress_line_and_then_the_results(columns, color, korvoc, nginx):
    nginx.put("file", 32 * MIB)
    args = f"--enable-color={color}", "--dir=.", nginx.url("slow/file")
    terminal = Terminal(korvoc.dir, columns, args)
    try:
        # The second percent takes a few readouts, each of which must have replaced the last.
        screen, colored = terminal.wait_for(r"/32MiB\(([2-9]|\d\d)%\)")
        assert screen.count("[#") == 1
        line = screen.splitlines()[-1]
        assert re.fullmatch(PROGRESS, line) if columns == 120 else len(line) in (28, 29)
        assert ("\x1b[35m[" in colored) == ("\x1b[" in colored) == (color == "true")

        terminal.tmux("send-keys", "C-c")
        screen, _ = terminal.wait_for("^exit=7$")
        assert re.search(r"^[0-9a-f]{6}\|INPR\| +[\d.]+KiB/s\|\./file$", screen, re.M)
        assert "\ngid   |stat|avg speed  |path/U" in screen
    finally:
        terminal.tmux("kill-server")
