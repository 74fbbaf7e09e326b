#!/usr/bin/env python3
"""Writes a ZIP archive with Python's zipfile, as the tests describe it.

usage: pyzip.py ARCHIVE SPEC_JSON

SPEC_JSON is a list of entries: {"name": hex of the header name's bytes,
"data": text, "system": creator system ("version made by", high byte),
"utf8": set general purpose bit 11, "unicode_path": a name for an Info-ZIP
Unicode Path field (0x7075), "stale_crc": give that field the CRC-32 of
another name}. zipfile picks the flag and the name bytes itself; here they are
taken as given, the way archivers on Windows write them.
"""
from __future__ import annotations

import json
import struct
import sys
import zipfile
import zlib


class RawNameInfo(zipfile.ZipInfo):
    """A ZipInfo whose header name is the given bytes, flagged as asked."""

    def __init__(self, raw: bytes, utf8: bool) -> None:
        super().__init__(raw.decode("latin-1"))
        self.raw_name = raw
        self.utf8 = utf8

    def _encodeFilenameFlags(self):  # noqa: N802 (zipfile's name)
        return self.raw_name, (self.flag_bits | 0x800) if self.utf8 else (self.flag_bits & ~0x800)


def unicode_path(raw: bytes, name: str, stale: bool) -> bytes:
    crc = zlib.crc32(raw + b"x" if stale else raw)
    body = struct.pack("<BI", 1, crc) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(body)) + body


def main() -> int:
    archive, spec = sys.argv[1], json.loads(sys.argv[2])
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for e in spec:
            raw = bytes.fromhex(e["name"])
            info = RawNameInfo(raw, bool(e.get("utf8", False)))
            info.create_system = int(e.get("system", 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if raw.endswith(b"/"):
                info.external_attr = 0x10
            if e.get("unicode_path") is not None:
                info.extra = unicode_path(raw, e["unicode_path"], bool(e.get("stale_crc", False)))
            z.writestr(info, e.get("data", ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
