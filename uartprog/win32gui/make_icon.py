#!/usr/bin/env python3
"""Draws uartprog.ico, the Win32 window's icon, from the same shapes as
packaging/icons/quelltools-uartprog.svg: a chip with its pins and a serial
line into it, at 16, 32 and 48 pixels, 32-bit colour with alpha.

    python3 uartprog/win32gui/make_icon.py uartprog/win32gui/uartprog.ico
"""

import struct
import sys


def rect(x, y, w, h):
    return lambda px, py: x <= px < x + w and y <= py < y + h


def circle(cx, cy, r):
    return lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def segment(x0, y0, x1, y1, width):
    def inside(px, py):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)))
        qx, qy = x0 + t * dx, y0 + t * dy
        return (px - qx) ** 2 + (py - qy) ** 2 <= (width / 2) ** 2
    return inside


GREEN, BLUE, GREY, BODY, DOT = (0x00, 0xA0, 0x00), (0x00, 0x60, 0xC0), (0xB0, 0xB0, 0xB0), \
    (0x20, 0x20, 0x20), (0x60, 0x60, 0x60)

# In the 32-unit square of the drawing, bottom first.
SHAPES = [(BODY, rect(9, 9, 14, 14))]
for x in (11, 15, 19):
    SHAPES += [(GREY, rect(x, 6, 2, 3)), (GREY, rect(x, 23, 2, 3))]
for y in (11, 15, 19):
    SHAPES.append((GREY, rect(23, y, 3, 2)))
SHAPES += [
    (DOT, circle(12, 12, 1)),
    (GREEN, segment(1, 13, 9, 13, 2)), (BLUE, segment(1, 19, 9, 19, 2)),
    (GREEN, segment(6, 10, 9, 13, 1.5)), (GREEN, segment(9, 13, 6, 16, 1.5)),
    (BLUE, segment(4, 16, 1, 19, 1.5)), (BLUE, segment(1, 19, 4, 22, 1.5)),
]


def draw(size, samples=4):
    """Rows of (b, g, r, a), top row first."""
    scale = 32 / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    px = (x + (sx + 0.5) / samples) * scale
                    py = (y + (sy + 0.5) / samples) * scale
                    colour = None
                    for c, inside in SHAPES:
                        if inside(px, py):
                            colour = c
                    if colour:
                        acc[0] += colour[2]
                        acc[1] += colour[1]
                        acc[2] += colour[0]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (samples * samples)))
        rows.append(row)
    return rows


def icon_image(size):
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    sizes = (16, 32, 48)
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
