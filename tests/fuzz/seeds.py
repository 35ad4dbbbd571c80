"""Writes the seeds of every fuzz target into FOLDER/<target>/.

usage: seeds.py FOLDER
"""

import gzip
import struct
import sys
from pathlib import Path


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, list):
        return b"l" + b"".join(map(bencode, value)) + b"e"
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"
    value = as_bytes(value)
    return b"%d:%s" % (len(value), value)


def as_bytes(value):
    return value.encode() if isinstance(value, str) else value


def chunked(data):
    return b"%x;name=value\r\n%s\r\n0\r\nTrailer: x\r\n\r\n" % (len(data), data)


def krpc_query(method, **arguments):
    return bencode({"t": "t", "y": "q", "q": method, "v": "v", "a": {"id": ID, **arguments}})


def krpc_reply(transaction, **results):
    return bencode({"t": transaction, "y": "r", "r": {"id": ID, **results}})


def wire(message_id, *numbers, payload=b""):
    body = struct.pack(f">B{len(numbers)}I", message_id, *numbers) + payload
    return struct.pack(">I", len(body)) + body


def extended(extension_id, header, data=b""):
    return wire(20, payload=bytes([extension_id]) + bencode(header) + data)


def routing_table(address):
    header = b"\xb7\xc4\x02\0\0\0\0\x03" + struct.pack(">Q8x20s4xI4x", 1, ID, 1)
    return header + struct.pack(">B7x24s20s4x", len(address), address, ID)


ID = b"0123456789abcdefghij"
PEER = b"\x7f\0\0\x01\x1a\xe1"
SHA1 = "ab" * 20
INFO = {"name": "name", "piece length": 16384, "pieces": ID * 2, "private": 1}
FILES = [{"length": 20000, "path": ["a", "b"]}, {"length": 0, "path.utf-8": ["c"], "path": ["c"]}]
EXTENSIONS = {"m": {"ut_metadata": 1, "ut_pex": 2}, "metadata_size": 20, "p": 1, "v": "v"}

SEEDS = {
    "ftp": [
        '220-a\r\n b\r\n220 c\r\n257 "/a ""b"" c"\r\n213 5000000000\r\n213 20240102030405.6\r\n',
        "227 Passive (127,0,0,1,195,80).\r\n229 Extended (|||6446|)\r\n",
    ],
    "peers": [
        b"l" + wire(14) + wire(1) + b"||" + b"".join(wire(7, i, 0, payload=b"x" * 16) for i in range(3)),
        b"l" + wire(5, payload=b"\x80") + wire(17, 0) + wire(4, 1) + b"||" + wire(16, 0, 0, 16) + wire(0),
        b"p" + wire(15) + wire(2) + wire(6, 0, 0, 16) + b"||" + wire(8, 0, 0, 16) + wire(3) + wire(13, 1),
        b"p"
        + extended(0, EXTENSIONS)
        + extended(8, {"added": PEER, "added.f": "\2", "added6": bytes(12) + PEER, "dropped": PEER})
        + extended(9, {"msg_type": 0, "piece": 0})
        + wire(9, payload=b"\0\1")
        + bytes(4),
        b"m"
        + extended(0, EXTENSIONS)
        + b"||||"
        + extended(9, {"msg_type": 1, "piece": 0, "total_size": 20}, ID)
        + b"||"
        + extended(9, {"msg_type": 2, "piece": 0}),
    ],
    "trackers": [
        bencode({"interval": 9, "min interval": 1, "peers": PEER, "peers6": bytes(12) + PEER}),
        bencode({"peers": [{"ip": "127.0.0.1", "port": 1}], "tracker id": "i", "complete": 1}),
        bencode({"failure reason": "no", "warning message": "w", "incomplete": 1}),
        bytes(16) + b"||" + struct.pack(">5I", 1, 0, 60, 1, 1) + PEER,
        struct.pack(">2I", 3, 0) + b"error",
    ],
    "encryption": [
        "",
        b"||||" + bytes(11) + b"\1\0\1||" + bytes(3) + b"\3\0\1",
        b"\1",
    ],
    "uris": [
        "http://user:pass@example.org:8080/a/b%2F.txt?q=1#f\n../c/./d?next=http://x/",
        "ftp://[::1]/dir/\n//{a,b}/[01-12:3][a-c]",
    ],
    "values": [
        'j{"id":1,"params":[true,null,-1.5e3,"\\ud83d\\ude00\\n",{}]}',
        b"b" + bencode({"a": [1, -2, "text", {}]}),
        "x<?xml version='1.0'?><methodCall><methodName>m</methodName><params><param><value>"
        "<struct><member><name>n</name><value><array><data><value><i4>1</i4></value><value>"
        "<base64>YQ==</base64></value><value>a&amp;b</value></data></array></value></member>"
        "</struct></value></param></params></methodCall>",
        "g?method=m&id=1&params=W10%3D&jsoncallback=f",
    ],
    "descriptions": [
        bencode({"info": {**INFO, "length": 20000}, "announce": "udp://t:1/", "url-list": "http://w/"}),
        bencode(
            {
                "info": {**INFO, "files": FILES},
                "announce-list": [["http://t/a"], ["http://u/a"]],
                "url-list": ["http://w/"],
                "nodes": [["n", 1]],
                "creation date": 1,
                "comment": "c",
            }
        ),
        f"magnet:?xt=urn:btih:{SHA1}&dn=name&tr=http%3A%2F%2Ft%2Fa",
        f"magnet:?xt=urn:btih:{'A' * 32}",
        '<metalink version="3.0" xmlns="http://www.metalinker.org/"><files><file name="a/b">'
        "<size>9</size><language>en</language><os>linux</os><verification>"
        f'<hash type="sha1">{SHA1}</hash><pieces length="9" type="sha1"><hash piece="0">{SHA1}'
        '</hash></pieces><signature type="pgp">s</signature></verification>'
        '<resources maxconnections="2"><url type="http" location="de" preference="9">http://h/f'
        '</url><url type="bittorrent">http://h/t</url></resources></file></files></metalink>',
        '<metalink xmlns="urn:ietf:params:xml:ns:metalink"><file name="a/b"><size>9</size>'
        f'<hash type="sha-1">{SHA1}</hash><pieces length="9" type="sha-1"><hash>{SHA1}</hash>'
        '</pieces><url priority="1" location="de">ftp://h/f</url>'
        '<metaurl mediatype="torrent" name="b">http://h/t</metaurl></file></metalink>',
    ],
    "local_files": [
        b"c" + struct.pack(">HIIIQQIBIIIIB", 1, 0, 0, 32768, 100000, 0, 1, 0x80, 1, 1, 32768, 1, 0x80),
        "i# comment\nhttp://h/a\tftp://h/a\n out=a\n header=X: y\n index-out=1=b\nhttp://h/b\n",
        "k.example.org\tTRUE\t/\tFALSE\t2000000000.5\tname\tvalue\n",
        "nmachine h login u password p account a\nmacdef m\nx\n\ndefault login u password p\n",
        b"4" + routing_table(PEER),
        b"6" + routing_table(bytes(12) + PEER),
        "shost=h, protocol=http, dl_speed=1, sc_avg_speed=1, mc_avg_speed=1, last_updated=1, "
        "counter=1, status=OK\n",
        "omax-download-limit=1M\nselect-file=1-3,5\nall-proxy=u:p@h:1\nseed-ratio=1.5\n"
        f"bt-prioritize-piece=head=1K,tail\nchecksum=sha-1={SHA1}\ndht-entry-point=[::1]:1\n"
        "optimize-concurrent-downloads=5:25\n",
    ],
    "http": [
        "HTTP/1.1 206 OK\r\nContent-Range: bytes 0-1/2\r\nContent-Length: 2\r\n"
        "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Content-Disposition: attachment; filename=\"a\\\"b\";\r\n filename*=UTF-8'en'%c3%a4\r\n"
        "Set-Cookie: a=b; Domain=.example.org; Path=/a; Max-Age=9; Secure; "
        "Expires=Sun, 06-Nov-44 08:49:37 GMT\r\n\r\nab",
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"
        + chunked(gzip.compress(b"a" * 99, mtime=0) * 2),
        b"POST /rpc?x HTTP/1.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(b"a"),
    ],
    "dht": [
        krpc_query("ping") + b"||" + krpc_query("find_node", target=ID),
        krpc_query("get_peers", info_hash=ID),
        krpc_query("announce_peer", info_hash=ID, port=1, token="token"),
        krpc_reply("p") + b"||" + krpc_reply("f", nodes=(ID[::-1] + PEER) * 2),
        krpc_reply("g", nodes=ID + PEER, token="token", values=[PEER]),
        bencode({"t": "a", "y": "e", "e": [201, "error"]}),
    ],
}

for target, seeds in SEEDS.items():
    folder = Path(sys.argv[1], target)
    folder.mkdir(parents=True, exist_ok=True)
    for number, seed in enumerate(seeds):
        (folder / f"seed-{number}").write_bytes(as_bytes(seed))
