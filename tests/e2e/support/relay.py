"""A network that cuts, stalls and trickles."""

import contextlib
import random
import re
import selectors
import socket
import struct
import time

PASSIVE_REPLY = re.compile(rb"(?<=\(127,0,0,1,)(\d+),(\d+)(?=\))")


class BadNetwork:
    """While `faulty`, each connection through a relay may meet one fault after `reach` bytes at most."""

    def __init__(self, serve, chance, reach):
        self.faulty = True
        self._serve = serve
        self._chance = chance
        self._reach = reach

    def relay(self, port, ftp=False):
        """Returns a port that leads to `port`. With `ftp`, data connections are relayed too."""
        return self._serve(lambda client: self._forward(client, port, ftp)).port

    def _redirect_data(self, match):
        return b"%d,%d" % divmod(self.relay(int(match[1]) << 8 | int(match[2])), 256)

    def _forward(self, client, port, ftp):
        chance = random.Random(self._chance.random())
        fault = chance.choice([None, self._close, self._reset, self._stall, self._trickle])
        # A third of the faults land in a greeting, a handshake or a head.
        sound = chance.randrange(chance.choice([400, self._reach, self._reach]))
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with socket.create_connection(("127.0.0.1", port)) as server, selectors.PollSelector() as ends:
            ends.register(client, selectors.EVENT_READ)
            ends.register(server, selectors.EVENT_READ)
            while True:
                sender = ends.select()[0][0].fileobj
                if not (data := sender.recv(65536)):
                    return
                if sender is client:
                    server.sendall(data)
                    continue
                if ftp:
                    data = PASSIVE_REPLY.sub(self._redirect_data, data)
                if fault and self.faulty and len(data) > sound:
                    client.sendall(data[:sound])
                    if not fault(client, data[sound:]):
                        return
                    fault = None
                else:
                    client.sendall(data)
                    sound -= len(data)

    # A fault gets the bytes not yet passed on, and tells whether the connection lives on.

    @staticmethod
    def _close(client, rest):
        return False

    @staticmethod
    def _reset(client, rest):
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False

    def _stall(self, client, rest):
        client.settimeout(0.1)
        while self.faulty:
            with contextlib.suppress(TimeoutError):
                if not client.recv(65536):
                    break
        return False

    @staticmethod
    def _trickle(client, rest):
        for byte in rest[:300]:
            client.sendall(bytes([byte]))
            time.sleep(0.001)
        client.sendall(rest[300:])
        return True
