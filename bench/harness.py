"""Measures programs, and starts the servers that they are measured against."""

import contextlib
import filecmp
import itertools
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import NamedTuple

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests/e2e"))

from support.korvoc import BUILD_DIR
from support.process import Process

KORVOC = [BUILD_DIR / "korvoc", "--no-conf", "--file-allocation=none", "--quiet"]


class Cost(NamedTuple):
    """Seconds, seconds and MiB."""

    wall: float
    processor: float
    memory: float

    @staticmethod
    def median(costs):
        return Cost(*map(statistics.median, zip(*costs)))


class Workbench(contextlib.ExitStack):
    """A scratch folder and the background processes of one benchmark."""

    def __init__(self, directory, scale, rounds):
        super().__init__()
        self.dir = directory
        self.out = directory / "out"
        self._scale = scale
        self._rounds = rounds
        self._numbers = itertools.count()
        directory.mkdir()
        self.callback(shutil.rmtree, directory)

    def scaled(self, amount):
        return max(1, round(amount * self._scale))

    def spawn(self, *args, **popen_args):
        process = Process(args, self.dir / f"{next(self._numbers)}.out", **popen_args)
        self.callback(process.kill)
        return process

    def measure(self, *args):
        """Runs a program to its end in the empty folder `out`."""
        shutil.rmtree(self.out, ignore_errors=True)
        self.out.mkdir()
        # A child's peak memory starts at its parent's, so the parent has to be a small program.
        report = self.dir / "peak-memory"
        command = ["time", "-f", "%M", "-o", report, *args]
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=self.out, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        assert child.returncode == 0, f"exit {child.returncode}: {' '.join(map(str, args))}"
        return Cost(wall, usage.ru_utime + usage.ru_stime, int(report.read_text()) / 1024)

    def fetch(self, originals, *args):
        """Like measure, for a program that has to leave a copy of each file of `originals`."""
        cost = self.measure(*args)
        for path in originals.rglob("*"):
            copy = self.out / path.relative_to(originals)
            assert path.is_dir() or filecmp.cmp(path, copy, shallow=False), f"{copy} differs"
        return cost

    def in_turns(self, *runs, repeat=1):
        """Calls the functions in turns, and returns the median Cost of each."""
        rounds = [[run() for run in runs] for _ in range(self._rounds * repeat)]
        return [Cost.median(costs) for costs in zip(*rounds)]


def write_random(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as file:
        while size > 0:
            size -= file.write(os.urandom(min(size, 1 << 24)))


def processor_time(process):
    """Seconds, of all threads."""
    threads = Path(f"/proc/{process.pid}/task").iterdir()
    return sum(int((thread / "schedstat").read_text().split()[0]) for thread in threads) / 1e9
