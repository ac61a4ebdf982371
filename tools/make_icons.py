#!/usr/bin/env python3
"""Draws the three icons (product, CS 1.6, CS 2) as Windows icon files with
seven 32-bit PNG-compressed images of 16, 24, 32, 48, 64, 128 and 256 pixels.
Pure standard library; the output is byte-for-byte reproducible."""
import math
import os
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def draw(size, style):
    px = bytearray(size * size * 4)
    c = (size - 1) / 2.0
    r_out = size * 0.47
    for y in range(size):
        for x in range(size):
            dx, dy = x - c, y - c
            d = math.hypot(dx, dy)
            # soft edge for the round badge
            a = max(0.0, min(1.0, r_out - d + 0.5))
            if a <= 0:
                continue
            t = (y / max(1, size - 1))
            if style == "product":
                base = (int(20 + 30 * t), int(90 + 60 * (1 - t)), int(200 + 40 * (1 - t)))
            elif style == "cs16":
                base = (int(200 + 40 * (1 - t)), int(120 + 50 * (1 - t)), 30)
            else:
                base = (40, int(60 + 40 * (1 - t)), int(70 + 50 * (1 - t)))
            col = base
            # inner mark: a white ring with a cross for the product, a "1.6"
            # bar pair for CS 1.6, a "2" like chevron for CS 2
            ring = abs(d - size * 0.30) < max(1.0, size * 0.045)
            if style == "product":
                mark = ring or (abs(dx) < max(0.6, size * 0.04) and abs(dy) < size * 0.22) or \
                    (abs(dy) < max(0.6, size * 0.04) and abs(dx) < size * 0.22)
            elif style == "cs16":
                mark = ring or (abs(dx + size * 0.08) < max(0.6, size * 0.045) and abs(dy) < size * 0.18) or \
                    (abs(dx - size * 0.1) < max(0.6, size * 0.06) and abs(dy - size * 0.08) < size * 0.1)
            else:
                mark = ring or (abs(dy - dx * 0.6) < max(0.6, size * 0.05) and abs(dx) < size * 0.18) or \
                    (abs(dy - size * 0.14) < max(0.6, size * 0.045) and abs(dx) < size * 0.16)
            if mark:
                col = (250, 250, 250)
            i = (y * size + x) * 4
            px[i:i + 4] = bytes((col[0], col[1], col[2], int(255 * a)))
    return png(size, px)


def ico(style):
    images = [draw(s, style) for s in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, style in (("Norvane_Launcher.ico", "product"), ("CS16_exact.ico", "cs16"), ("CS2_exact.ico", "cs2")):
        data = ico(style)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
