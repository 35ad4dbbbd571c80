"""Whether korvoc is killed or the disk fills up, a control file claims only what is on disk."""

import contextlib
import os
import shutil
import signal
import time
from typing import NamedTuple

import pytest
from support.control import ControlFile
from support.data import KIB, MIB
from support.ftp import Pyftpdlib
from support.isolation import mount
from support.torrents import peer_options

ALLOCATIONS = ["none", "prealloc", "trunc", "falloc"]
KILLED = [(kind, allocation) for kind in ("http", "torrent") for allocation in ALLOCATIONS]
KILL_ROUNDS = int(os.environ.get("KORVO_KILL_ROUNDS", len(KILLED)))

COMMON = ["-x4", "-s4", "-k1M", "--auto-save-interval=1", "--no-file-allocation-limit=0"]
SLOWLY = "--max-overall-download-limit=500K"
NOT_ENOUGH_DISK_SPACE = 9
FILE_IO_ERROR = 17


class Source(NamedTuple):
    """A download whose control file is "d.korvo"."""

    location: str
    files: dict
    options: list

    def assert_content(self, directory):
        for name, content in self.files.items():
            identical = (directory / name).read_bytes() == content
            assert identical, f"{directory / name} differs from its source"
        assert not (directory / "d.korvo").exists()


@pytest.fixture
def source(kind, request, spawn, tmp_path):
    if kind == "torrent":
        sizes = {"a": 2 * MIB + 1, "b": 100, "empty": 0, "sub/c": 5 * MIB, "e": MIB - 7}
        torrent = request.getfixturevalue("seeded")(sizes, name="d", piece_length=256 * KIB)
        return Source(torrent.path, torrent.files, [*COMMON, *peer_options(), "--seed-time=0"])
    if kind == "http":
        server = request.getfixturevalue("nginx")
    else:
        server = Pyftpdlib(spawn, tmp_path / "ftp", "127.0.0.1")
    return Source(server.url("d"), {"d": server.put("d", 8 * MIB + 123)}, COMMON)


def wait_for_claims(process, control):
    def claims():
        # Nothing is left to claim if a stalled test has let the download finish.
        with contextlib.suppress(FileNotFoundError):
            return ControlFile(control).claims
        return process.returncode == 0

    process.wait_for(claims, "saved progress")


@pytest.mark.parametrize("kind, allocation", KILLED)
@pytest.mark.parametrize("repetition", range(-(-KILL_ROUNDS // len(KILLED))))
def test_a_kill_loses_nothing_that_was_saved(korvoc, source, chance, allocation, repetition):
    control = korvoc.dir / "d.korvo"
    args = [source.location, *source.options, f"--file-allocation={allocation}"]
    args += [f"--disk-cache={chance.choice(['0', '100K', '16M'])}"]
    args += [f"--enable-mmap={chance.choice(['true', 'false'])}"]

    def kill_within(seconds, process):
        time.sleep(chance.uniform(0, seconds))
        process.kill()
        assert process.returncode in (0, -signal.SIGKILL), process.describe()
        if control.exists():
            ControlFile(control).assert_truthful(korvoc.dir, source.files)
        return control.exists()

    def interrupt_twice():
        first = korvoc.start(*args, SLOWLY)
        first.wait_for(lambda: control.exists() or first.returncode == 0, "the control file")
        # The short time hits the allocation.
        if not kill_within(chance.choice([0.02, 1.5]), first):
            return False
        second = korvoc.start(*args, SLOWLY)
        wait_for_claims(second, control)
        return kill_within(1.2, second)

    if interrupt_twice():
        korvoc.run(*args)
    source.assert_content(korvoc.dir)


class SmallDisk:
    """A tmpfs over `dir`."""

    def __init__(self, directory):
        self.dir = directory
        mount("-t", "tmpfs", "tmpfs", directory)

    def leave_free(self, size):
        size += shutil.disk_usage(self.dir).used
        mount("-o", f"remount,size={size}", self.dir)


@pytest.mark.isolated
@pytest.mark.parametrize("kind", ["http", "ftp", "torrent"])
@pytest.mark.parametrize("cache", ["0", "16M"])
@pytest.mark.parametrize("mapping", ["false", "true"])
def test_a_full_disk_spares_the_saved_progress(korvoc, source, cache, mapping):
    disk = SmallDisk(korvoc.dir)
    control, session = korvoc.dir / "d.korvo", korvoc.dir / "session"
    options = [*source.options, f"--disk-cache={cache}", f"--enable-mmap={mapping}"]
    options += ["--file-allocation=trunc", f"--save-session={session}"]

    # Mapping would reserve the whole file while there is room.
    first = korvoc.start(source.location, *options, "--enable-mmap=false", SLOWLY)
    wait_for_claims(first, control)
    first.stop(signal.SIGTERM, expect=7)
    saved = ControlFile(control)

    disk.leave_free(300 * KIB)
    korvoc.run(source.location, *options, expect=NOT_ENOUGH_DISK_SPACE)
    kept = ControlFile(control)
    kept.assert_truthful(korvoc.dir, source.files)
    assert set(saved.pieces) <= set(kept.pieces)

    disk.leave_free(16 * MIB)
    korvoc.run(f"--input-file={session}", *options)
    source.assert_content(korvoc.dir)


@pytest.mark.isolated
@pytest.mark.parametrize("kind", ["http", "torrent"])
def test_a_file_that_does_not_fit_fails_under_every_allocation(korvoc, source):
    for allocation in ALLOCATIONS:
        disk = SmallDisk(korvoc.dir)
        args = [source.location, *source.options, f"--file-allocation={allocation}", "--enable-mmap"]
        disk.leave_free(3 * MIB)
        korvoc.run(*args, expect=NOT_ENOUGH_DISK_SPACE)
        disk.leave_free(16 * MIB)
        korvoc.run(*args, "--continue")
        source.assert_content(korvoc.dir)


@pytest.mark.parametrize("kind", ["http", "torrent"])
@pytest.mark.parametrize("moment", ["midway", "at the end"])
def test_a_failed_sync_fails_the_download_and_claims_nothing_more(korvoc, source, moment, faults):
    control = korvoc.dir / "d.korvo"
    args = source.location, *source.options
    first = korvoc.start(*args, SLOWLY)
    wait_for_claims(first, control)
    first.stop(signal.SIGTERM, expect=7)
    saved = ControlFile(control).pieces

    faults.arm("sync")
    pace = SLOWLY if moment == "midway" else "--auto-save-interval=0"
    korvoc.run(*args, pace, env=faults.env, expect=FILE_IO_ERROR)
    assert ControlFile(control).pieces == saved

    korvoc.run(*args)
    source.assert_content(korvoc.dir)
