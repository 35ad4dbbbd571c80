"""Failures that no server or disk can be made to cause; see tests/hosts/faults.cc."""

import os

from .korvoc import BUILD_DIR


class Faults:
    """A program started with `env` meets each armed fault once."""

    def __init__(self, directory):
        directory.mkdir()
        self._dir = directory
        self.env = {
            "LD_PRELOAD": str(BUILD_DIR / "tests/hosts/libfaults.so"),
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
            "KORVO_TEST_FAULTS": str(directory),
        }

    def arm(self, name):
        (self._dir / name).touch()

    def is_armed(self, name):
        return (self._dir / name).exists()
