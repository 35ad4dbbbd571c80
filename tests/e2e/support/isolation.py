"""Runs the tests marked `isolated` in namespaces of their own."""

import os
import subprocess
import sys

import pytest

from .process import find_program

INSIDE = "KORVO_TEST_ISOLATED"


def ip(*args):
    subprocess.run([find_program("ip"), *args], check=True)


def mount(*args):
    # Left to itself, a remount repeats the old options, with a user ID that has no meaning inside.
    subprocess.run([find_program("mount"), "--options-mode", "ignore", *args], check=True)


class IsolatedRun(pytest.Item):
    """Stands in for a test, and runs it in a second pytest inside new namespaces."""

    def runtest(self):
        env = {name: value for name, value in os.environ.items() if not name.startswith("PYTEST_")}
        inner = subprocess.run(
            ["unshare", "--map-root-user", "--net", "--mount"]
            + [sys.executable, "-m", "pytest", "-q", f"{self.path}::{self.name}"]
            + [f"--basetemp={self.config._tmp_path_factory.mktemp('isolated')}"],
            env={**env, INSIDE: "1"},
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        if inner.returncode != 0:
            pytest.fail(inner.stdout, pytrace=False)

    def reportinfo(self):
        return self.path, 0, self.name


def isolate(items):
    if INSIDE in os.environ:
        ip("link", "set", "lo", "up")
        return
    for index, item in enumerate(items):
        if item.get_closest_marker("isolated"):
            items[index] = IsolatedRun.from_parent(item.parent, name=item.name)
            items[index].own_markers.extend(item.own_markers)
