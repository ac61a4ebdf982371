#!/usr/bin/env python3
"""Draws the three icons (product, CS 1.6, CS 2) as Windows icon files with
seven 32-bit PNG-compressed images of 16, 24, 32, 48, 64, 128 and 256 pixels.

Each icon is a round badge with a vertical colour gradient, a crosshair ring
and a white mark: "N" for the product, "1.6" and "2" for the games. Shapes are
described by their distance from a point, which gives smooth edges at every
size. Pure standard library and only exactly rounded arithmetic (no libm
trigonometry), so the output is byte-for-byte reproducible.

  make_icons.py OUTDIR
"""
import os
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]

# Marks in unit coordinates: x to the right, y downwards, the badge's centre
# at (0, 0) and its edge at radius 0.94. Each stroke is a polyline.
MARKS = {
    "product": [[(-0.26, 0.30), (-0.26, -0.30), (0.26, 0.30), (0.26, -0.30)]],
    "cs16": [
        [(-0.42, -0.18), (-0.32, -0.28), (-0.32, 0.30)],                     # 1
        [(-0.13, 0.30), (-0.12, 0.30)],                                       # .
        [(0.32, -0.26), (0.20, -0.30), (0.10, -0.24), (0.04, -0.10), (0.04, 0.16), (0.10, 0.27),
         (0.20, 0.31), (0.32, 0.27), (0.37, 0.16), (0.35, 0.06), (0.28, -0.01), (0.18, -0.02),
         (0.09, 0.03), (0.04, 0.10)],                                          # 6
    ],
    "cs2": [[(-0.22, -0.16), (-0.16, -0.28), (-0.04, -0.34), (0.10, -0.33), (0.20, -0.25),
             (0.23, -0.13), (0.19, -0.02), (-0.22, 0.31), (0.25, 0.31)]],    # 2
}

# top colour, bottom colour of the badge
COLOURS = {
    "product": ((38, 146, 236), (26, 62, 160)),
    "cs16": ((242, 178, 46), (196, 104, 22)),
    "cs2": ((56, 110, 132), (24, 44, 62)),
}

BADGE_RADIUS = 0.94
RING_RADIUS, RING_HALF_WIDTH = 0.72, 0.045
TICK_HALF_WIDTH = 0.04
STROKE_HALF_WIDTH = 0.075


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    ex, ey = px - ax - t * dx, py - ay - t * dy
    return (ex * ex + ey * ey) ** 0.5


def mark_distance(strokes, x, y):
    """Distance from (x, y) to the edge of the white mark; negative inside."""
    r = (x * x + y * y) ** 0.5
    d = abs(r - RING_RADIUS) - RING_HALF_WIDTH
    # four crosshair ticks across the ring
    for ax, ay, bx, by in ((0, -0.86, 0, -0.58), (0, 0.58, 0, 0.86), (-0.86, 0, -0.58, 0), (0.58, 0, 0.86, 0)):
        d = min(d, segment_distance(x, y, ax, ay, bx, by) - TICK_HALF_WIDTH)
    for stroke in strokes:
        for (ax, ay), (bx, by) in zip(stroke, stroke[1:]):
            d = min(d, segment_distance(x, y, ax, ay, bx, by) - STROKE_HALF_WIDTH)
    return d


def coverage(distance_units, size):
    """Share of a pixel covered by a shape whose edge lies distance_units away."""
    return max(0.0, min(1.0, 0.5 - distance_units * size / 2.0))


def draw(size, style):
    top, bottom = COLOURS[style]
    strokes = MARKS[style]
    px = bytearray(size * size * 4)
    for j in range(size):
        y = (j + 0.5) / size * 2.0 - 1.0
        t = (j + 0.5) / size
        base = [top[k] + (bottom[k] - top[k]) * t for k in range(3)]
        for i in range(size):
            x = (i + 0.5) / size * 2.0 - 1.0
            badge = coverage((x * x + y * y) ** 0.5 - BADGE_RADIUS, size)
            if badge <= 0.0:
                continue
            white = coverage(mark_distance(strokes, x, y), size)
            colour = [base[k] + (250 - base[k]) * white for k in range(3)]
            o = (j * size + i) * 4
            px[o:o + 4] = bytes((int(colour[0] + 0.5), int(colour[1] + 0.5), int(colour[2] + 0.5),
                                 int(255 * badge + 0.5)))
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
