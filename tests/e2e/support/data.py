"""File contents and certificates, made at test time."""

import random
import subprocess
from typing import NamedTuple
from pathlib import Path

KIB = 1024
MIB = 1024 * KIB


def random_bytes(size, seed=0):
    """The same bytes for the same size and seed."""
    return random.Random(f"{seed}/{size}").randbytes(size)


class Credentials(NamedTuple):
    certificate: Path
    key: Path


class CertificateAuthority:
    """A throw-away authority; `certificate` is the file to trust."""

    def __init__(self, directory):
        self._dir = directory
        directory.mkdir(exist_ok=True)
        self.certificate, self._key = self._create("authority", "/CN=korvo test authority")

    def issue(self, name, alt_names="DNS:localhost,IP:127.0.0.1,IP:::1"):
        return self._create(
            name,
            f"/CN={name}",
            *("-CA", self.certificate, "-CAkey", self._key),
            *("-addext", f"subjectAltName={alt_names}"),
            *("-addext", "basicConstraints=CA:FALSE"),
        )

    def issue_expired(self, name):
        # `openssl req` refuses dates in the past, so a self-signed certificate is signed anew.
        made = self._create(name, "/CN=127.0.0.1")
        expired = subprocess.check_output(
            ["openssl", "x509", "-in", made.certificate, "-clrext", "-days", "-1"]
            + ["-CA", self.certificate, "-CAkey", self._key],
            stderr=subprocess.DEVNULL,
        )
        made.certificate.write_bytes(expired)
        return made

    def _create(self, name, subject, *args):
        made = Credentials(self._dir / f"{name}.crt", self._dir / f"{name}.key")
        subprocess.run(
            "openssl req -x509 -nodes -days 2 -newkey ec -pkeyopt ec_paramgen_curve:P-256".split()
            + ["-subj", subject, "-out", made.certificate, "-keyout", made.key, *args],
            check=True,
            capture_output=True,
        )
        return made
