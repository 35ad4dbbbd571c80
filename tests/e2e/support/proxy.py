"""A real HTTP proxy."""

import re

from .process import free_port


class Tinyproxy:
    """Fetches and tunnels for the user `USER` with the password `PASSWORD` only."""

    USER = "proxyuser"
    PASSWORD = "proxysecret"

    def __init__(self, spawn, directory):
        self.port = free_port()
        config = directory / "tinyproxy.conf"
        config.write_text(
            f"Port {self.port}\nListen 127.0.0.1\nTimeout 60\nLogLevel Connect\n"
            f"BasicAuth {self.USER} {self.PASSWORD}\n"
        )
        self.process = spawn("tinyproxy", "-d", "-c", config)
        self.process.wait_for_port(self.port)

    def url(self, password=PASSWORD):
        return f"http://{self.USER}:{password}@127.0.0.1:{self.port}"

    def requests(self):
        """The method and target of each request so far."""
        return re.findall(r"Request \(file descriptor \d+\): (\S+) (\S+)", self.process.output)
