"""A scripted BitTorrent peer, for what no real one would do."""

import os
import socket
import struct

import libtorrent as lt

CHOKE, UNCHOKE, INTERESTED, NOT_INTERESTED, HAVE, BITFIELD, REQUEST, PIECE, CANCEL, PORT = range(10)
SUGGEST, HAVE_ALL, HAVE_NONE, REJECT, ALLOWED_FAST = range(13, 18)
EXTENDED = 20

# The extended message ids that korvo announces.
UT_PEX, UT_METADATA = 8, 9

PROTOCOL = b"\x13BitTorrent protocol"


def handshake(info_hash, fast=True, extended=True, dht=False):
    reserved = bytes([0, 0, 0, 0, 0, 0x10 * extended, 0, 0x04 * fast + dht])
    return PROTOCOL + reserved + info_hash + os.urandom(20)


def frame(message_id, *numbers, data=b""):
    """A message of 32-bit `numbers` followed by `data`."""
    body = struct.pack(f">B{len(numbers)}I", message_id, *numbers) + data
    return struct.pack(">I", len(body)) + body


def extended(extension_id, value, data=b""):
    return frame(EXTENDED, data=bytes([extension_id]) + lt.bencode(value) + data)


class WirePeer:
    """One plain connection. Reading raises ConnectionError once the other side has closed it."""

    def __init__(self, connection):
        self.socket = connection
        connection.settimeout(30)

    @classmethod
    def connect(cls, port, greeting, source="127.0.0.1"):
        """Connects and sends `greeting`, which normally begins with a handshake()."""
        peer = cls(socket.create_connection(("127.0.0.1", port), source_address=(source, 0)))
        peer.send(greeting)
        return peer

    @classmethod
    def accept(cls, connection, greeting):
        """Answers a plain handshake with `greeting`; korvo retries with one when refused."""
        peer = cls(connection)
        peer.read_handshake()
        peer.send(greeting)
        return peer

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.socket.close()

    def send(self, data):
        self.socket.sendall(data)

    def read(self, count):
        data = b""
        while len(data) < count:
            if not (more := self.socket.recv(count - len(data))):
                raise ConnectionError("the peer closed the connection")
            data += more
        return data

    def read_handshake(self):
        data = self.read(68)
        if not data.startswith(PROTOCOL):
            raise ConnectionError("not a plain handshake")
        return data

    def messages(self):
        """Yields (id, payload) for every message but keep-alives."""
        while True:
            if body := self.read(struct.unpack(">I", self.read(4))[0]):
                yield body[0], body[1:]

    def expect(self, message_id):
        """The payload of the next message with this id."""
        return next(payload for found, payload in self.messages() if found == message_id)

    def wait_closed(self):
        """Reads until the other side closes; raises TimeoutError if it does not."""
        try:
            while self.socket.recv(65536):
                pass
        except ConnectionError:
            pass

    def serve_blocks(self, torrent, alter=lambda index, block: block):
        """Answers every request with alter(piece index, block), until the connection ends."""
        for message_id, payload in self.messages():
            if message_id == REQUEST:
                index, begin, length = struct.unpack(">III", payload)
                block = torrent.piece(index)[begin : begin + length]
                self.send(frame(PIECE, index, begin, data=alter(index, block)))
