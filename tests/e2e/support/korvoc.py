"""The programs under test."""

import os
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[3]
BUILD_DIR = Path(os.environ.get("KORVO_BUILD_DIR", SOURCE_DIR / "build/release")).resolve()


class Korvoc:
    """Starts korvoc in `dir`, where its downloads land unless an argument says otherwise."""

    def __init__(self, spawn, directory):
        self._spawn = spawn
        self.dir = directory
        directory.mkdir()

    def start(self, *args, **popen_args):
        """Returns the running Process."""
        popen_args.setdefault("cwd", self.dir)
        return self._spawn(BUILD_DIR / "korvoc", *args, **popen_args)

    def run(self, *args, expect=0, timeout=60, **popen_args):
        """Returns the ended Process, whose exit code must be `expect` unless that is None."""
        return self.start(*args, **popen_args).wait(expect, timeout)

    def read(self, name):
        return (self.dir / name).read_bytes()
