"""A korvoc with remote control on, and clients for each of its transports."""

import asyncio
import base64
import http.client
import json
import ssl
import xmlrpc.client

import websockets

from .process import free_port


class RpcError(Exception):
    """A JSON-RPC error reply."""

    def __init__(self, error):
        super().__init__(error["message"])
        self.code = error["code"]


def request(method, *params, id=1):
    """A JSON-RPC request object; "korvo." goes before a name without a prefix."""
    name = method if "." in method else f"korvo.{method}"
    return {"jsonrpc": "2.0", "id": id, "method": name, "params": list(params)}


def result_of(reply):
    if "error" in reply:
        raise RpcError(reply["error"])
    return reply["result"]


def b64(data):
    return base64.b64encode(data).decode()


class WebSocket:
    """A blocking WebSocket client. `notifications` collects (event, GID) as they are met."""

    def __init__(self, url, **options):
        self._loop = asyncio.new_event_loop()
        self.notifications = []

        async def connect():
            return await websockets.connect(url, ping_interval=None, max_size=None, **options)

        try:
            self._socket = self._run(connect())
        except BaseException:
            self._loop.close()
            raise

    def _run(self, awaitable):
        return self._loop.run_until_complete(asyncio.wait_for(awaitable, 30))

    def send(self, message):
        """A request or a batch; or text as it is; or a tuple of texts, one for each frame."""
        is_json = isinstance(message, (dict, list))
        self._run(self._socket.send(json.dumps(message) if is_json else message))

    def ping(self):
        self._run(self._run(self._socket.ping()))

    def _receive_one(self):
        message = json.loads(self._run(self._socket.recv()))
        if "method" not in message:
            return message
        event = message["method"].removeprefix("korvo.on")
        self.notifications.append((event, message["params"][0]["gid"]))
        return None

    def receive(self):
        """The next reply."""
        while (reply := self._receive_one()) is None:
            pass
        return reply

    def call(self, method, *params):
        self.send(request(method, *params))
        return result_of(self.receive())

    def wait_for(self, event, gid):
        while (event, gid) not in self.notifications:
            assert self._receive_one() is None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._run(self._socket.close())
        self._loop.close()


class Remote:
    """Starts korvoc with remote control. `authority` makes it speak TLS."""

    def __init__(self, korvoc, *args, secret=None, authority=None, **popen_args):
        self.dir = korvoc.dir
        self.port = free_port()
        self.token = [f"token:{secret}"] if secret else []
        self._tls = None
        args += ("--enable-rpc", f"--rpc-listen-port={self.port}", f"--dir={self.dir}")
        if secret:
            args += (f"--rpc-secret={secret}",)
        if authority:
            certificate, key = authority.issue("rpc")
            args += ("--rpc-secure", f"--rpc-certificate={certificate}", f"--rpc-private-key={key}")
            self._tls = ssl.create_default_context(cafile=authority.certificate)
        self.process = korvoc.start(*args, **popen_args)
        self.process.wait_for_port(self.port)

    def url(self, path, scheme="http", userinfo=""):
        return f"{scheme}{'s' if self._tls else ''}://{userinfo}127.0.0.1:{self.port}{path}"

    def connect(self):
        if self._tls:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30, context=self._tls)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def http(self, method, path, body=None, headers=None):
        """One request on a connection of its own. The response has its content in `body`."""
        connection = self.connect()
        try:
            connection.request(method, path, body, headers or {})
            response = connection.getresponse()
            response.body = response.read()
            return response
        finally:
            connection.close()

    def post(self, message, headers=None):
        """Sends a JSON-RPC request or batch and returns the reply."""
        return json.loads(self.http("POST", "/jsonrpc", json.dumps(message), headers).body)

    def call(self, method, *params):
        """Calls with the token, and returns the result or raises RpcError."""
        return result_of(self.post(request(method, *self.token, *params)))

    def xmlrpc(self, userinfo=""):
        return xmlrpc.client.ServerProxy(self.url("/rpc", userinfo=userinfo), context=self._tls)

    def websocket(self, userinfo=""):
        return WebSocket(self.url("/jsonrpc", "ws", userinfo), ssl=self._tls)

    def wait_for(self, gid, condition=None, **fields):
        """Returns the download's status once it has these `fields` and meets `condition`."""

        def reached():
            status = self.call("tellStatus", gid)
            return fields.items() <= status.items() and (not condition or condition(status)) and status

        return self.process.wait_for(reached, f"{fields or 'a status'} of {gid}")

    def wait_for_data(self, gid):
        return self.wait_for(gid, lambda status: int(status["completedLength"]) > 0)
