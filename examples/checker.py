#!/usr/bin/env python3
# Writes checker.png, the texture of the example scene (8x8 squares on 64x64 pixels).
import struct
import zlib

W = H = 64
rows = []
for y in range(H):
    row = bytearray(b"\x00")
    for x in range(W):
        row += bytes([230, 200, 120] if ((x // 8) + (y // 8)) % 2 else [60, 90, 160])
    rows.append(bytes(row))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


with open("checker.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
