"""A real web server, and a scripted one for what no real server would do."""

import contextlib
import os
import socket
import threading

from .data import random_bytes
from .process import free_port

# Directives for a location. A filter makes nginx send a body in chunks.
IN_CHUNKS = 'sub_filter_types *; sub_filter "not in the file" "";'

NGINX_CONFIG = """
{user}
daemon off;
master_process off;
pid nginx.pid;
error_log stderr;
events {{ worker_connections 2048; }}
http {{
  client_body_temp_path temp; proxy_temp_path temp; fastcgi_temp_path temp;
  uwsgi_temp_path temp; scgi_temp_path temp;
  log_format plain escape=none '$connection\\t$request_method\\t$request_uri\\t$status\\t$http_range';
  access_log access.log plain;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port} {ssl};
    listen [::1]:{port} {ssl};
    root www;
    location /slow/ {{ alias www/; limit_rate 256k; }}
    {directives}
  }}
}}
"""


class Nginx:
    """Serves `root` on loopback, and the same files at 256 KiB/s a connection under /slow/.

    `directives` go into the server block. With `tls` (Credentials) it speaks HTTPS.
    """

    def __init__(self, spawn, directory, directives="", tls=None):
        self.dir = directory
        self.root = directory / "www"
        self.root.mkdir(parents=True)
        self.port = free_port()
        self._scheme = "https" if tls else "http"
        if tls:
            directives += f"ssl_certificate {tls.certificate}; ssl_certificate_key {tls.key};"
        config = NGINX_CONFIG.format(
            user="user root;" if os.geteuid() == 0 else "",
            port=self.port,
            ssl="ssl" if tls else "",
            directives=directives,
        )
        (directory / "nginx.conf").write_text(config)
        self.process = spawn("nginx", "-e", "stderr", "-p", directory, "-c", "nginx.conf")
        self.process.wait_for_port(self.port)

    def url(self, name="", host="127.0.0.1"):
        return f"{self._scheme}://{host}:{self.port}/{name}"

    def put(self, name, content):
        """Serves `content` (bytes, or a number of random bytes) and returns the bytes."""
        if isinstance(content, int):
            content = random_bytes(content, name)
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return content

    def requests(self):
        """The ended requests, each a dict of connection, method, uri, status and range."""
        keys = ("connection", "method", "uri", "status", "range")
        lines = (self.dir / "access.log").read_text().splitlines()
        return [dict(zip(keys, line.split("\t"))) for line in lines]


class ScriptedServer:
    """Calls handler(socket) in a thread for each connection, and closes it afterwards.

    `stopped` is set when the test ends: a handler that stalls waits on it.
    """

    def __init__(self, handler, host="127.0.0.1", port=0):
        self._handler = handler
        self.stopped = threading.Event()
        self.host = host
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.create_server((host, port), family=family, backlog=256)
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, name="", scheme="http"):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{scheme}://{host}:{self.port}/{name}"

    def close(self):
        self.stopped.set()
        with contextlib.suppress(OSError):
            self._listener.shutdown(socket.SHUT_RDWR)
        self._listener.close()

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                connection, _ = self._listener.accept()
                threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        with connection, contextlib.suppress(OSError):
            self._handler(connection)


def read_http_head(connection):
    """The next request's head as text. Raises ConnectionError when the client has gone."""
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        if not (byte := connection.recv(1)):
            raise ConnectionError("the client closed the connection")
        head += byte
    return head.decode("latin-1")
