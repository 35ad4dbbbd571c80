"""An independent reader of control files."""

import io
import struct

from .data import KIB

BLOCK_LENGTH = 16 * KIB


def _set_bits(bitfield):
    return [i for i in range(8 * len(bitfield)) if bitfield[i // 8] & 0x80 >> i % 8]


class ControlFile:
    """`pieces` lists the completed pieces; `claims` has a range for all that counts as written."""

    def __init__(self, path):
        stream = io.BytesIO(path.read_bytes())

        def read(layout):
            return struct.unpack(layout, stream.read(struct.calcsize(layout)))

        def read_counted():
            return read(f"{read('>I')[0]}s")[0]

        assert read(">HI")[0] == 1
        read_counted()  # The info hash.
        piece_length, total, _uploaded = read(">IQQ")
        self.pieces = _set_bits(read_counted())
        spans = [(index * piece_length, piece_length) for index in self.pieces]
        for _ in range(read(">I")[0]):
            start = read(">II")[0] * piece_length
            spans += [(start + i * BLOCK_LENGTH, BLOCK_LENGTH) for i in _set_bits(read_counted())]
        assert not stream.read()
        self.claims = [range(start, min(start + length, total)) for start, length in spans]

    def assert_truthful(self, directory, files):
        """`files` has the download's contents, in its order, by path below `directory`."""
        start = 0
        for name, content in files.items():
            path = directory / name
            stored = path.read_bytes() if path.exists() else b""
            for claim in self.claims:
                part = slice(max(claim.start - start, 0), max(claim.stop - start, 0))
                identical = stored[part] == content[part]
                assert identical, f"{claim} is claimed, but {path} does not hold it"
            start += len(content)
