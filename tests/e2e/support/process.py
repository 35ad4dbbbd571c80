"""Child processes, free ports and waiting."""

import contextlib
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import time

SANITIZER_REPORT = re.compile(r"ERROR: \w+Sanitizer|: runtime error: ")

_port_claims = []


def wait_until(condition, what="the condition", timeout=30):
    """Returns the first true value of condition()."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.02)
    return value


def free_port():
    """A port, free for TCP and UDP, that neither the kernel nor a parallel test will hand out."""
    while True:
        port = random.SystemRandom().randrange(10000, 32000)
        claim = socket.socket(socket.AF_UNIX)
        try:
            claim.bind(f"\0korvo-test-port-{port}")
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                with socket.socket(socket.AF_INET, kind) as probe:
                    probe.bind(("", port))
        except OSError:
            claim.close()
            continue
        _port_claims.append(claim)
        return port


def release_ports():
    while _port_claims:
        _port_claims.pop().close()


def is_listening(port, host="127.0.0.1"):
    try:
        socket.create_connection((host, port), timeout=1).close()
    except OSError:
        return False
    return True


def find_program(name):
    """Looks in the system folders too, which an ordinary user's PATH lacks."""
    path = shutil.which(name, path=os.environ["PATH"] + ":/usr/sbin:/sbin")
    assert path, f"{name} is not installed; scripts/test installs it"
    return path


class Process:
    """A child in its own process group, with both output streams going to one file."""

    def __init__(self, args, output_path, env=None, **popen_args):
        self.args = [find_program(str(args[0])), *map(str, args[1:])]
        self._output_path = output_path
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        with open(output_path, "wb") as output:
            self.popen = subprocess.Popen(
                self.args,
                stdout=output,
                stderr=output,
                env={**os.environ, **(env or {})},
                start_new_session=True,
                **popen_args,
            )
        self.pid = self.popen.pid

    @property
    def output(self):
        return self._output_path.read_text(errors="replace")

    @property
    def running(self):
        return self.popen.poll() is None

    @property
    def returncode(self):
        return self.popen.poll()

    @property
    def peak_memory(self):
        """In bytes, of the running process."""
        with open(f"/proc/{self.pid}/status") as status:
            return int(re.search(r"VmHWM:\s*(\d+)", status.read())[1]) * 1024

    def describe(self):
        return f"{' '.join(self.args)}\n{self.output[-6000:]}"

    def wait(self, expect=0, timeout=60):
        """Waits for the exit, whose code must be `expect` unless that is None."""
        try:
            code = self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"still running after {timeout} s: {self.describe()}") from None
        assert expect is None or code == expect, f"exit {code}, not {expect}: {self.describe()}"
        return self

    def wait_for(self, condition, what="the condition", timeout=30):
        """Like wait_until, but fails at once, with the output, if the process ends first."""

        def check():
            running = self.running
            value = condition()
            assert value or running, f"ended before {what}: {self.describe()}"
            return value

        return wait_until(check, what, timeout)

    def wait_for_output(self, text, timeout=30):
        self.wait_for(lambda: text in self.output, repr(text), timeout)

    def wait_for_port(self, port, host="127.0.0.1"):
        self.wait_for(lambda: is_listening(port, host), f"a listener on port {port}")

    def stop(self, sig=signal.SIGTERM, expect=None):
        self.popen.send_signal(sig)
        return self.wait(expect)

    def kill(self):
        """Ends the process and all that it started."""
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.pid, signal.SIGKILL)
        self.popen.wait()
