"""Metalink documents of version 3 and 4 (RFC 5854), made at test time."""

import hashlib


def document(version, *files, prologue='<?xml version="1.0" encoding="UTF-8"?>\n'):
    body = "\n".join(files)
    if version == 4:
        return f'{prologue}<metalink xmlns="urn:ietf:params:xml:ns:metalink">{body}</metalink>'
    namespace = 'xmlns="http://www.metalinker.org/"'
    return f'{prologue}<metalink version="3.0" {namespace}><files>{body}</files></metalink>'


def link(version, url, rank=1, location=None):
    """A mirror; rank 1 is tried first."""
    located = f' location="{location}"' if location else ""
    if version == 4:
        return f'<url priority="{rank}"{located}>{url}</url>'
    scheme = url.partition("://")[0] if "://" in url else "http"
    return f'<url type="{scheme}" preference="{101 - rank}"{located}>{url}</url>'


def torrent_link(version, url, name=None):
    """`name`, the file's path in the torrent, exists in version 4 only."""
    url = url.replace("&", "&amp;")
    if version == 3:
        return f'<url type="bittorrent">{url}</url>'
    named = f' name="{name}"' if name else ""
    return f'<metaurl mediatype="torrent"{named}>{url}</metaurl>'


def file_element(
    version, name, content, *links, piece_length=None, piece_count=None, signature=None, extra=""
):
    """Gives the size and checksum of `content` unless that is None, and with `piece_length` the
    hashes of its pieces, or of the first `piece_count`."""
    checks = ""
    if content is not None:
        extra += f"<size>{len(content)}</size>"
        kind = "sha-256" if version == 4 else "sha256"
        checks += f'<hash type="{kind}">{hashlib.sha256(content).hexdigest()}</hash>'
    if piece_length:
        checks += f'<pieces type="{"sha-1" if version == 4 else "sha1"}" length="{piece_length}">'
        for index, start in enumerate(range(0, len(content), piece_length)[:piece_count]):
            digest = hashlib.sha1(content[start : start + piece_length]).hexdigest()
            numbered = f' piece="{index}"' if version == 3 else ""
            checks += f"<hash{numbered}>{digest}</hash>"
        checks += "</pieces>"
    if signature:
        kind = 'mediatype="application/pgp-signature"' if version == 4 else 'type="pgp"'
        checks += f"<signature {kind}>{signature}</signature>"
    sources = "".join(links)
    if version == 3:
        checks = f"<verification>{checks}</verification>"
        sources = f"<resources>{sources}</resources>"
    return f'<file name="{name}">{extra}{checks}{sources}</file>'
